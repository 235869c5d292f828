// The texts of failures that name a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/FileErrors.hpp"

namespace {

// Checks that errorText joins text and numbers in the order given, that quoted puts single quotes
// around a name and changes nothing inside it, and that fileError carries such a text as its
// what().
TEST(FileErrors, NamesStandInSingleQuotesAndNumbersInDecimal) {
    // The double quotes inside the path show whether a name is passed through as it is or escaped.
    const std::string path = "dir/reads \"1\".fq";
    const std::string empty;
    char name[] = "r7";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // A std::string must not reach std::quoted, which would write double quotes and escapes.
        {errorText("Can't open file ", quoted(path)), "Can't open file 'dir/reads \"1\".fq'"},
        {errorText("Can't open file ", quoted(empty)), "Can't open file ''"},
        {errorText("record ", std::numeric_limits<std::uint64_t>::max(), " (", quoted(name), ")"),
         "record 18446744073709551615 ('r7')"},
        {errorText("line ", 0, " of ", quoted(std::string_view("x")), ": ", std::string("why")),
         "line 0 of 'x': why"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
    EXPECT_STREQ(fileError("malformed record ", std::uint64_t(3), " in ", quoted(path)).what(),
                 "malformed record 3 in 'dir/reads \"1\".fq'");
}

} // namespace
