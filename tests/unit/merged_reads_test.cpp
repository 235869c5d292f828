// The merge of sorted streams: every read of every stream once, in byte order, whatever the
// number of streams, empty ones among them, and reads that are equal or prefixes of one another
// across streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readset/MergedReads.hpp"

#include "VectorReadSets.hpp"

namespace {

TEST(MergedReads, GivesEveryReadOfEveryStreamInOrder) {
    std::mt19937 random(5);
    for (const std::size_t streams : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33}) {
        std::vector<std::vector<std::string>> parts(streams);
        std::vector<std::string> all;
        for (std::size_t s = 0; s < streams; ++s) {
            // Every third stream is empty; the others are of uneven lengths.
            const std::size_t count = s % 3 == 1 ? 0 : random() % 200;
            for (std::size_t i = 0; i < count; ++i) {
                std::string read(random() % 6, 'A');
                for (char& base : read) {
                    base = "ACGT"[random() % 4];
                }
                parts[s].push_back(read);
            }
            std::sort(parts[s].begin(), parts[s].end());
            all.insert(all.end(), parts[s].begin(), parts[s].end());
        }
        std::sort(all.begin(), all.end());
        std::vector<std::unique_ptr<SortedReadStream>> sources;
        for (const auto& part : parts) {
            sources.push_back(std::make_unique<VectorReads>(part));
        }
        MergedReads merged(std::move(sources));
        std::vector<std::string> out;
        std::string_view read;
        while (merged.next(read)) {
            out.emplace_back(read);
        }
        EXPECT_EQ(out, all) << streams;
        // At the end it stays at the end.
        EXPECT_FALSE(merged.next(read)) << streams;
    }
}

} // namespace
