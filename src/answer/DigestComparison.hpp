// The answer from digests: two inputs agree when their digests do, kind, sum and counts. A digest
// catches accidents, not forgery: two different multisets of reads share one with a chance of
// about 2^-128, and only the comparison of the reads themselves proves them equal.
#ifndef DIGEST_COMPARISON_HPP
#define DIGEST_COMPARISON_HPP

#include <ostream>
#include <string>

#include "input/ReadDigest.hpp"

// The line that stands for the digest in a digest file: its kind, sum, reads, bases and the
// name of the input, tab-separated, the name escaped as the listing escapes its reads, so that
// the line splits into exactly five fields. Where the kind has read groups, a line for each
// group instead, its sums and, before the name, the group: "RG:Z:" and its name escaped alike,
// or "*" for the records without one.
std::string digestLine(const ReadDigest& digest, const std::string& name);

// How two digests disagree, the first of these that holds.
enum class DigestDifference { none, readCounts, kinds, sums, bases };

DigestDifference digestDifference(const ReadDigest& first, const ReadDigest& second);

// Writes the report of how the digests disagree and returns 1; returns 0, writing nothing, when
// they agree.
int compareDigests(const ReadDigest& first, const ReadDigest& second, std::ostream& report);

#endif
