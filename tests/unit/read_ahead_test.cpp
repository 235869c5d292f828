#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "readset/ReadAhead.hpp"

namespace {

// Reads "read0", "read1", ... and then its end, or the failure it is given.
class CountingStream : public SortedReadStream {
public:
    CountingStream(int reads, std::exception_ptr failure) : failure_(std::move(failure)) {
        for (int i = 0; i < reads; ++i) {
            reads_.push_back("read" + std::to_string(i));
        }
    }
    bool next(std::string_view& read) override {
        if (next_ < reads_.size()) {
            read = reads_[next_++];
            return true;
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return false;
    }

private:
    std::vector<std::string> reads_;
    std::size_t next_ = 0;
    std::exception_ptr failure_;
};

// The reads read ahead come in their order, batch after batch, and the source's end or failure
// comes after them, a failure of its own type; the reads of the batch that failed are not given.
TEST(ReadAhead, GivesTheSourcesReadsInOrderThenItsEndOrItsFailure) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        const char* expected;
    };
    const Case cases[] = {
        {"end", nullptr, "end"},
        {"system_error",
         std::make_exception_ptr(std::system_error(EIO, std::generic_category(), "run")),
         "system_error"},
        {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), "bad_alloc"},
    };
    for (const Case& c : cases) {
        constexpr int reads = 5000;
        // Batches of a few dozen reads, so that many are handed over.
        ReadAhead ahead(std::make_unique<CountingStream>(reads, c.failure), 256);
        int seen = 0;
        std::string outcome;
        try {
            std::string_view read;
            while (ahead.next(read)) {
                ASSERT_EQ(read, "read" + std::to_string(seen)) << c.name;
                ++seen;
            }
            outcome = "end";
            EXPECT_FALSE(ahead.next(read)) << c.name;
        } catch (const std::system_error& error) {
            outcome = error.code().value() == EIO ? "system_error" : "other";
        } catch (const std::bad_alloc&) {
            outcome = "bad_alloc";
        }
        if (c.failure) {
            EXPECT_GT(seen, reads - 64) << c.name;
        } else {
            EXPECT_EQ(seen, reads) << c.name;
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// A reader that goes away before the end stops the thread reading ahead, which waits with a
// full batch for it.
TEST(ReadAhead, EndsWhileItsProducerWaitsForTheReader) {
    auto ahead =
        std::make_unique<ReadAhead>(std::make_unique<CountingStream>(100000, nullptr), 256);
    std::string_view read;
    ASSERT_TRUE(ahead->next(read));
    EXPECT_EQ(read, "read0");
    ahead.reset();
}

} // namespace
