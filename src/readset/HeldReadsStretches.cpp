#include "readset/HeldReadsStretches.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "readset/CanonicalRead.hpp"
#include "readset/HeldReadsInStep.hpp"

namespace {

// The first copy of the read at `at`, looking no further back than `first`.
std::size_t firstCopy(const HeldReads& held, std::size_t first, std::size_t at) {
    return at + 1 - copiesEndingAt(held, first, at);
}

// The first of the reads from `first` on that is not ordered before `read`.
std::size_t lowerBound(const HeldReads& held, std::size_t first, std::string_view read,
                       RecordFields fields, std::string& buffer) {
    std::size_t low = first;
    std::size_t high = held.count();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (canonical::compareRecords(held.read(middle, buffer), read, fields) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// An edge at every `step`-th read of one set: at the first copy of its read there, and where
// that read stands in the other set.
struct Pick {
    bool inX;
    std::size_t at;
};

} // namespace

std::vector<StretchEdge> stretchEdges(const HeldReads& x, std::size_t xFirst, const HeldReads& y,
                                      std::size_t yFirst, std::size_t readsPerStretch,
                                      RecordFields fields) {
    const std::size_t step = std::max<std::size_t>(1, readsPerStretch);
    // Edges taken from both sets, so that a stretch is short in both wherever one set has many
    // reads the other lacks.
    std::vector<Pick> picks;
    for (std::size_t at = xFirst + step; at < x.count(); at += step) {
        picks.push_back({true, at});
    }
    for (std::size_t at = yFirst + step; at < y.count(); at += step) {
        picks.push_back({false, at});
    }
    std::vector<StretchEdge> edges(picks.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, picks.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          std::string read;
                          std::string probe;
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                              const Pick pick = picks[k];
                              const HeldReads& own = pick.inX ? x : y;
                              const HeldReads& other = pick.inX ? y : x;
                              const std::size_t at =
                                  firstCopy(own, pick.inX ? xFirst : yFirst, pick.at);
                              const std::size_t there =
                                  lowerBound(other, pick.inX ? yFirst : xFirst, own.read(at, read),
                                             fields, probe);
                              edges[k] = pick.inX ? StretchEdge{at, there} : StretchEdge{there, at};
                          }
                      });
    edges.push_back({xFirst, yFirst});
    edges.push_back({x.count(), y.count()});
    // The edges of reads in order stand in order in both sets, so that ordering them by one set,
    // then the other, orders them by their reads.
    auto before = [](const StretchEdge& a, const StretchEdge& b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    };
    auto same = [](const StretchEdge& a, const StretchEdge& b) { return a.x == b.x && a.y == b.y; };
    std::sort(edges.begin(), edges.end(), before);
    edges.erase(std::unique(edges.begin(), edges.end(), same), edges.end());
    return edges;
}
