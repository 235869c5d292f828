// The old name of drisk/DriskUtils.hpp, kept so that code written against it still builds.
#ifndef DRISK_UTILS_FORWARD_HPP
#define DRISK_UTILS_FORWARD_HPP

#include "drisk/DriskUtils.hpp"

#endif
