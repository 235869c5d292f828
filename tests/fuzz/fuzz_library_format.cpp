// Library format codes: the twelve codes are accepted in any case and give consistent formats;
// every other string is rejected with its upper-cased form in the message.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "drisk/DriskUtils.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

bool isKnownCode(const std::string& code) {
    static const char* const codes[] = {"IU", "ISF", "ISR", "OU", "OSF", "OSR",
                                        "MU", "MSF", "MSR", "U",  "SF",  "SR"};
    return std::any_of(std::begin(codes), std::end(codes),
                       [&](const char* known) { return code == known; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string code(reinterpret_cast<const char*>(data), size);
    std::string upper = code;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    try {
        const LibraryFormat format = drisk::utils::parseLibraryFormatStringNew(code);
        require(isKnownCode(upper));
        require(format.check());
    } catch (const std::invalid_argument& error) {
        require(!isKnownCode(upper));
        // The message is a C string: a NUL in the code ends it.
        const std::string message = "unknown library format string : " + upper;
        require(error.what() == message.substr(0, message.find('\0')));
    }
    require(code == upper);
    return 0;
}
