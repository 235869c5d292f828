// The old name of drisk/ReadLibrary.hpp, kept so that code written against it still builds.
#ifndef READ_LIBRARY_FORWARD_HPP
#define READ_LIBRARY_FORWARD_HPP

#include "drisk/ReadLibrary.hpp"

#endif
