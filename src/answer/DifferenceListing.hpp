// The listing of the multiset difference: every canonical read whose number of copies differs
// between the two files, with both counts, as a tab-separated table streamed to a file or to
// standard output.
#ifndef DIFFERENCE_LISTING_HPP
#define DIFFERENCE_LISTING_HPP

#include <cstdint>
#include <string>
#include <string_view>

class DifferenceListing {
public:
    // Creates or truncates the file (standard output for "-") and writes the header line.
    explicit DifferenceListing(const std::string& path);
    ~DifferenceListing();
    DifferenceListing(const DifferenceListing&) = delete;
    DifferenceListing& operator=(const DifferenceListing&) = delete;

    // Adds the line of a read, given in ascending byte order, and its two counts.
    void add(std::string_view read, std::uint64_t inFirst, std::uint64_t inSecond);

    // Writes out all that is buffered; throws std::runtime_error naming the file on failure.
    void finish();

    // Copies in file 1 beyond those in file 2, summed over the listed reads; and the reverse.
    std::uint64_t onlyInFirst() const { return onlyInFirst_; }
    std::uint64_t onlyInSecond() const { return onlyInSecond_; }

private:
    void flush();

    std::string path_;
    int fd_ = -1;
    bool ownsDescriptor_ = false;
    std::string buffer_;
    std::uint64_t onlyInFirst_ = 0;
    std::uint64_t onlyInSecond_ = 0;
};

#endif
