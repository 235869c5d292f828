// Whether two names of the command line lead to one file, which an output may not overwrite
// while it is read, nor two outputs share.
#ifndef FILE_IDENTITY_HPP
#define FILE_IDENTITY_HPP

#include <string>
#include <vector>

// True when both names lead to one file (or are one name): files that exist by their identity,
// through any links; files still to be written by their resolved directory and name, so that
// "x.tsv", "./x.tsv" and "sub/../x.tsv" are one.
bool sameFile(const std::string& a, const std::string& b);

// True when both names lead to one pipe, terminal or other stream that can be read only once;
// reading the two at once would split its bytes between them, and reading them in turn would
// leave the second nothing.
bool sameOneTimeStream(const std::string& input1, const std::string& input2);

// True when two of the names, one from each list, lead to one such stream: those two.
bool shareOneTimeStream(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, std::string& firstName,
                        std::string& secondName);

#endif
