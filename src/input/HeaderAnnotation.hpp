// The annotation of a FASTA or FASTQ record, taken from its header line. The name is the line's
// first word, up to a space or a tab, without a mate marker (RecordNames.hpp). The comment after
// it is words separated by tabs, as `samtools fastq -T` writes them and `samtools import -T`
// reads them: a word "XX:T:value" is a tag (TagText.hpp), and a first word in the CASAVA form
// "1:N:0:INDEX" tells the mate number and, as `samtools import -i` files it, the BC tag: the
// index as written, up to a space ("ACGT+TTGA" for a dual index), where the comment gives no BC
// tag of its own and the index is not a sample number (it begins with a digit). The mate number is
// the marker's, else the CASAVA word's, else the one that the file's place on its side gives, else
// none.
#ifndef HEADER_ANNOTATION_HPP
#define HEADER_ANNOTATION_HPP

#include <string>
#include <string_view>

#include "input/RecordFields.hpp"
#include "input/TagText.hpp"

class HeaderAnnotation {
public:
    // `placeMate`: the mate number of records whose header tells none (0: none).
    HeaderAnnotation(const RecordFields& fields, int placeMate);

    // Appends the annotation of the record whose header line, without its '@' or '>', is
    // `header`. Returns what is wrong with a tag in it, empty where nothing is; the annotation
    // is then incomplete.
    std::string append(std::string_view header, std::string& annotation);

private:
    const RecordFields fields_;
    const int placeMate_;
    // The comment is looked at only for the tags and the read group, and for the mate number.
    const bool tagsWanted_;
    tag_text::ListedTags tags_;
    std::string unlisted_; // the value of a tag that is checked, not compared
};

#endif
