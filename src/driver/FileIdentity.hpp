// Whether two names of the command line lead to one file, which an output may not overwrite
// while it is read, nor two outputs share.
#ifndef FILE_IDENTITY_HPP
#define FILE_IDENTITY_HPP

#include <string>

// True when both names lead to one file (or are one name): files that exist by their identity,
// through any links; files still to be written by their resolved directory and name, so that
// "x.tsv", "./x.tsv" and "sub/../x.tsv" are one.
bool sameFile(const std::string& a, const std::string& b);

#endif
