// A record's name as it is compared: the mate marker that a name may end in is not part of it.
#ifndef RECORD_NAMES_HPP
#define RECORD_NAMES_HPP

#include <string_view>

// Takes a trailing "/1" or "/2" off the name and gives the mate number it marks; 0, the name
// left whole, where it ends otherwise.
inline int takeMateMarker(std::string_view& name) {
    const std::size_t n = name.size();
    if (n >= 2 && name[n - 2] == '/' && (name[n - 1] == '1' || name[n - 1] == '2')) {
        const int mate = name[n - 1] - '0';
        name.remove_suffix(2);
        return mate;
    }
    return 0;
}

#endif
