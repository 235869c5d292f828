// The text a BGZF stream's blocks state, summed as its bytes go by in pieces of any size, is what
// a walk of the same file finds; a stream that is not BGZF throughout, or ends inside a block,
// states none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "RunDirectory.hpp"
#include "input/BgzfStreamSizes.hpp"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::uint64_t> statedIn(const std::string& bytes, std::size_t piece) {
    BgzfStreamSizes sizes;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        sizes.add(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    }
    return sizes.statedTextBytes();
}

TEST(BgzfStreamSizes, TheSizesStatedAreSummedInPiecesOfAnySize) {
    RunDir dir;
    std::string text;
    for (unsigned i = 0; text.size() < 200000; ++i) {
        text += "@read" + std::to_string(i * 7919 % 100003) + "\nACGTTGCA\n+\nIIIIIIII\n";
    }
    std::ofstream(dir.path() + "/text") << text;
    ASSERT_EQ(std::system(("bgzip -c '" + dir.path() + "/text' > '" + dir.path() +
                           "/text.gz' && "
                           "gzip -c '" +
                           dir.path() + "/text' > '" + dir.path() + "/plain.gz'")
                              .c_str()),
              0);
    const std::string bgzf = readAll(dir.path() + "/text.gz");
    // The last four bytes of the first block state its text's size.
    const std::size_t firstEnd =
        (std::uint8_t(bgzf[16]) | std::size_t(std::uint8_t(bgzf[17])) << 8) + 1;
    std::string raised = bgzf;
    raised[firstEnd - 4] = static_cast<char>(raised[firstEnd - 4] + 1);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> stated;
    };
    const std::vector<Case> cases = {
        {"BGZF", bgzf, text.size()},
        {"a size raised by one", raised, text.size() + 1},
        {"nothing", "", 0},
        {"cut inside a block", bgzf.substr(0, firstEnd + 100), std::nullopt},
        {"cut inside a header", bgzf.substr(0, firstEnd + 10), std::nullopt},
        {"bytes after the blocks", bgzf + "junk that is no block", std::nullopt},
        {"gzip that is not BGZF", readAll(dir.path() + "/plain.gz"), std::nullopt},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(18),
                                        std::size_t(4096), c.bytes.size() + 1}) {
            EXPECT_EQ(statedIn(c.bytes, piece), c.stated) << c.name << ", pieces of " << piece;
        }
    }
}

} // namespace
