// The listing of the multiset difference: every canonical read whose number of copies differs
// between the two files, with both counts, as a tab-separated table streamed to a file or to
// standard output. Each record is listed with the fields it carries, a column each: its read,
// its quality string with qualities, its name and mate number with names, its read group, and
// each compared tag; then the two counts. With the diagnosis, each line ends in the record's
// class and the bases of its counterpart in the other file, empty where it has none.
#ifndef DIFFERENCE_LISTING_HPP
#define DIFFERENCE_LISTING_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "answer/DifferenceClass.hpp"
#include "answer/ReplacedFile.hpp"
#include "input/RecordFields.hpp"

// Lines of a listing written apart from it, so that tasks may write theirs at once, to be added
// in their order; with the copies each file has beyond the other, summed over the lines.
struct ListingLines {
    std::string text;
    std::uint64_t onlyInFirst = 0;
    std::uint64_t onlyInSecond = 0;
};

class DifferenceListing {
public:
    // Starts the listing of the file (standard output for "-") with its header line. A regular
    // file is written under a temporary name beside it, which replaces it once finished and is
    // removed if the listing is not; where no rename can replace the file, it is written in
    // place. A device or a pipe is written as it is.
    explicit DifferenceListing(const std::string& path, RecordFields fields = {},
                               bool classes = false);
    DifferenceListing(const DifferenceListing&) = delete;
    DifferenceListing& operator=(const DifferenceListing&) = delete;

    // Adds the line of a record of the listing's fields, given in ascending order, and its two
    // counts.
    void add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond);
    // The same with the record's class and its counterpart's bases, for a listing of classes.
    void add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond,
             DifferenceClass kind, std::string_view counterpart);

    // Writes the line that add() would add to `lines`, touching nothing of the listing's own.
    void writeLine(ListingLines& lines, std::string_view read, std::uint64_t inFirst,
                   std::uint64_t inSecond) const;
    // Adds the lines, in order after those added before.
    void addLines(const ListingLines& lines);

    // Writes out all that is buffered and puts the file in place; throws std::runtime_error
    // naming the file on failure.
    void finish();

    // Copies in file 1 beyond those in file 2, summed over the listed reads; and the reverse.
    std::uint64_t onlyInFirst() const { return pending_.onlyInFirst; }
    std::uint64_t onlyInSecond() const { return pending_.onlyInSecond; }

private:
    void appendFields(std::string& to, std::string_view annotation) const;
    void flush();
    void flushWhenFull();
    // A line's record and counts, without its line end.
    void startLine(ListingLines& lines, std::string_view read, std::uint64_t inFirst,
                   std::uint64_t inSecond) const;

    std::string path_;
    RecordFields fields_;
    std::unique_ptr<ReplacedFile> file_; // none for standard output
    int fd_ = -1;
    ListingLines pending_; // the lines not yet written out, and the copies of all lines
};

#endif
