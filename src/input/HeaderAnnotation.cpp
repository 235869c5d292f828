#include "input/HeaderAnnotation.hpp"

#include "input/RecordAnnotation.hpp"
#include "input/RecordNames.hpp"

namespace {

// The CASAVA comment word "M:F:C:INDEX": M the mate number (1 or 2), F whether the read was
// filtered (Y or N), C a control number, INDEX not empty. Sets the mate number and the index,
// which ends at a space; false where the word is not one.
bool readCasavaWord(std::string_view word, int& mate, std::string_view& index) {
    if (word.size() < 6 || (word[0] != '1' && word[0] != '2') || word[1] != ':' ||
        (word[2] != 'Y' && word[2] != 'N') || word[3] != ':') {
        return false;
    }
    std::size_t at = 4;
    while (at < word.size() && word[at] >= '0' && word[at] <= '9') {
        ++at;
    }
    if (at == 4 || at == word.size() || word[at] != ':') {
        return false;
    }
    index = word.substr(at + 1);
    index = index.substr(0, index.find(' '));
    if (index.empty()) {
        return false;
    }
    mate = word[0] - '0';
    // A sample number where the index would be (bcl2fastq without an index read) is no index.
    if (index[0] >= '0' && index[0] <= '9') {
        index = {};
    }
    return true;
}

std::string tagFault(TagName name, std::string_view fault) {
    std::string text = "the tag ";
    text.append(name.data(), name.size());
    text += ": ";
    text += fault;
    return text;
}

} // namespace

HeaderAnnotation::HeaderAnnotation(const RecordFields& fields, int placeMate)
    : fields_(fields), placeMate_(placeMate), tagsWanted_(fields.readGroups || fields.tagCount > 0),
      tags_(fields) {}

std::string HeaderAnnotation::append(std::string_view header, std::string& annotation) {
    std::size_t nameEnd = 0;
    while (nameEnd < header.size() && header[nameEnd] != ' ' && header[nameEnd] != '\t') {
        ++nameEnd;
    }
    std::string_view name = header.substr(0, nameEnd);
    std::string_view comment =
        nameEnd == header.size() ? std::string_view() : header.substr(nameEnd + 1);
    const int markerMate = takeMateMarker(name);
    int casavaMate = 0;
    std::string_view index;
    tags_.clear();
    for (bool first = true; !comment.empty() && (first || tagsWanted_); first = false) {
        const std::size_t tab = comment.find('\t');
        const std::string_view word = comment.substr(0, tab);
        comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
        if (first && readCasavaWord(word, casavaMate, index)) {
            continue;
        }
        if (!tagsWanted_ || !tag_text::startsAsTag(word)) {
            continue;
        }
        tag_text::TextTag tag;
        std::string_view fault = tag_text::cutTextTag(word, tag);
        if (!fault.empty()) {
            return tagFault({word[0], word[1]}, fault);
        }
        const int place = tags_.placeOf(tag.name);
        std::string* value = nullptr;
        if (place != tag_text::ListedTags::notListed) {
            value = tags_.fill(place);
            if (value == nullptr) {
                return tagFault(tag.name, "it is given twice");
            }
        }
        if (place == tag_text::ListedTags::readGroup) {
            if (tag.type != 'Z') {
                return tagFault(tag.name, "the read group is not text (type Z)");
            }
            value->assign(tag.value.data(), tag.value.size());
            continue;
        }
        // Tags that are not compared are checked all the same: once a run looks at the tags,
        // a file is refused or not whichever of them it compares.
        fault = tag_text::normalOfText(tag, value != nullptr ? *value : unlisted_);
        if (!fault.empty()) {
            return tagFault(tag.name, fault);
        }
    }
    const int bc = tags_.placeOf({'B', 'C'});
    if (!index.empty() && bc >= 0 && !tags_.filled(bc)) {
        std::string* value = tags_.fill(bc);
        value->assign("Z:");
        value->append(index.data(), index.size());
    }
    if (fields_.names) {
        const int mate = markerMate != 0 ? markerMate : casavaMate != 0 ? casavaMate : placeMate_;
        annotation::appendName(annotation, name, mate);
    }
    tags_.appendTo(annotation);
    return {};
}
