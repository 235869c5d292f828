/*
 * Merges sorted streams by keeping the head read of each and a tree of the matches between them.
 * The first call of next() fills the heads and plays the whole tree; a later call advances just
 * the source that won last and replays its path to the root. An ended source loses to one still
 * running, so a winner that has ended means that all have.
 */
#include "readset/MergedReads.hpp"

#include <utility>

MergedReads::MergedReads(std::vector<std::unique_ptr<SortedReadStream>> sources,
                         RecordFields fields, MergedRange range)
    : sources_(std::move(sources)), heads_(sources_.size()), losers_(sources_.size()),
      fields_(fields), range_(range) {}

void MergedReads::start() {
    const std::size_t k = sources_.size();
    for (std::size_t s = 0; s < k; ++s) {
        Head& head = heads_[s];
        do {
            head.ended = !sources_[s]->next(head.read);
        } while (!head.ended && range_.from != nullptr &&
                 canonical::recordLess(head.read, *range_.from, fields_));
    }
    // Each inner node plays the winners of its two children, from the last up to the root.
    std::vector<std::size_t> winners(2 * k);
    // With k = 3 the sources sit at 3, 4 and 5: node 2 plays sources 1 and 2, and node 1 plays
    // that winner against source 0.
    for (std::size_t s = 0; s < k; ++s) {
        winners[k + s] = s;
    }
    for (std::size_t node = k - 1; node >= 1; --node) {
        const std::size_t left = winners[2 * node];
        const std::size_t right = winners[2 * node + 1];
        const bool leftWins = !before(right, left);
        winners[node] = leftWins ? left : right;
        losers_[node] = leftWins ? right : left;
    }
    winner_ = k == 1 ? 0 : winners[1];
}

// Valid only for the source that won last: it lost no match, so each node on its path holds the
// source it must now meet.
void MergedReads::replay(std::size_t source) {
    for (std::size_t node = (sources_.size() + source) / 2; node >= 1; node /= 2) {
        if (before(losers_[node], source)) {
            std::swap(losers_[node], source);
        }
    }
    winner_ = source;
}

bool MergedReads::next(std::string_view& read) {
    if (sources_.empty() || beyondRange_) {
        return false;
    }
    if (!started_) {
        started_ = true;
        start();
    } else if (!heads_[winner_].ended) {
        // The source of the read handed out last moves on only now, so that read stayed valid.
        Head& head = heads_[winner_];
        head.ended = !sources_[winner_]->next(head.read);
        replay(winner_);
    }
    const Head& head = heads_[winner_];
    if (head.ended) {
        return false;
    }
    // The winner is the least head, so once it reaches the end of the range no source has a read
    // left inside it.
    if (range_.below != nullptr && !canonical::recordLess(head.read, *range_.below, fields_)) {
        beyondRange_ = true;
        return false;
    }
    read = head.read;
    return true;
}
