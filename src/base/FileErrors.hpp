// The text of a failure that names a file, or a directory or an option the user gave: its parts
// joined, each such name in single quotes, numbers in decimal. Every message is built here, so
// that all of them show a name the same way.
#ifndef FILE_ERRORS_HPP
#define FILE_ERRORS_HPP

#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// A name as a message shows it.
struct Quoted {
    std::string_view name;
};

inline Quoted quoted(std::string_view name) {
    return Quoted{name};
}

// Preferred to std::quoted, which argument-dependent lookup brings in for a std::string.
inline Quoted quoted(const std::string& name) {
    return Quoted{name};
}

inline Quoted quoted(const char* name) {
    return Quoted{name};
}

namespace file_errors {

inline void append(std::string& to, std::string_view text) {
    to += text;
}

inline void append(std::string& to, const char* text) {
    to += text;
}

inline void append(std::string& to, Quoted quoted) {
    to += '\'';
    to += quoted.name;
    to += '\'';
}

// Counts of records, lines and the like; a char or a bool would be taken for one by mistake.
template <typename Number,
          std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, char> &&
                               !std::is_same_v<Number, bool>,
                           int> = 0>
void append(std::string& to, Number number) {
    to += std::to_string(number);
}

} // namespace file_errors

template <typename... Parts> std::string errorText(const Parts&... parts) {
    std::string text;
    (file_errors::append(text, parts), ...);
    return text;
}

template <typename... Parts> std::runtime_error fileError(const Parts&... parts) {
    return std::runtime_error(errorText(parts...));
}

#endif
