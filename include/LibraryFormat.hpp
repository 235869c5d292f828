// The old name of drisk/LibraryFormat.hpp, kept so that code written against it still builds.
#ifndef LIBRARY_FORMAT_FORWARD_HPP
#define LIBRARY_FORMAT_FORWARD_HPP

#include "drisk/LibraryFormat.hpp"

#endif
