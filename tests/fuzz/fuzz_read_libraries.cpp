// Read library extraction over command lines made of the fuzz input's words. The command-line
// library may reject a line and extraction may reject a format code; what comes out must be
// complete libraries of consistent formats.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "drisk/DriskUtils.hpp"

namespace po = boost::program_options;

namespace {

void require(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

std::vector<std::string> words(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> result;
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : ' ';
        if (c == ' ' || c == '\n' || c == '\t' || c == '\0') {
            if (!word.empty()) {
                result.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    return result;
}

po::options_description libraryOptions() {
    using files = std::vector<std::string>;
    po::options_description description("read libraries");
    description.add_options()("libtype,l", po::value<std::string>(), "library format code")(
        "mates1,1", po::value<files>()->multitoken()->zero_tokens(),
        "first mates")("mates2,2", po::value<files>()->multitoken()->zero_tokens(), "second mates")(
        "unmated_reads,r", po::value<files>()->multitoken()->zero_tokens(), "unpaired reads");
    return description;
}

bool isComplete(const ReadLibrary& library) {
    if (library.format.type == ReadType::PAIRED_END) {
        return !library.mates1Files.empty() && !library.mates2Files.empty();
    }
    return !library.unmatedFiles.empty();
}

} // namespace

// Boost.Program_options is built without frame pointers, so the fast unwinder would take
// stray stack words inside it for return addresses. Every allocation would then seem to come
// from a new place, and the sanitizer, which keeps each allocation's stack once, would grow
// without end over a long run.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The extraction's count line would drown the fuzzer's own output.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const po::options_description description = libraryOptions();
    const std::vector<std::string> line = words(data, size);
    // Lines with options the table does not know are parsed a second time with those kept, so
    // extraction also meets occurrences that are none of its own.
    for (const bool keepUnknown : {false, true}) {
        po::command_line_parser parser(line);
        parser.options(description);
        if (keepUnknown) {
            parser.allow_unregistered();
        }
        po::parsed_options parsed(nullptr);
        try {
            parsed = parser.run();
        } catch (const po::error&) {
            continue;
        }
        try {
            for (const ReadLibrary& library : drisk::utils::extractReadLibraries(parsed)) {
                require(isComplete(library));
                require(library.format.check());
                require(library.counters.size() == ReadLibrary::counterCount);
            }
        } catch (const std::invalid_argument&) {
        }
        if (!keepUnknown) {
            break;
        }
    }
    return 0;
}
