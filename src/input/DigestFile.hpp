// A digest file: lines of a digest's kind, sum, reads, bases, where the kind has read groups the
// read group, and the name of what was digested, tab-separated, as the tool writes them. Any
// number of lines add up, so that the digests of the parts of a run, concatenated, stand for the
// whole run.
#ifndef DIGEST_FILE_HPP
#define DIGEST_FILE_HPP

#include <string>
#include <string_view>

#include "input/ReadDigest.hpp"
#include "input/ReadFileStream.hpp"

// Whether text that begins so is a digest file: its first line begins with a digest kind and a
// tab.
bool startsDigestText(std::string_view text);

// The sum of every line of the digest file, and where its kind has read groups, of each group's
// lines. Throws std::runtime_error naming the file and the
// line when a line is malformed, when lines are of different kinds or when a count overflows,
// and naming the file when it could not be read whole.
ReadDigest readDigestFile(ReadFileSource& source, const std::string& path);

#endif
