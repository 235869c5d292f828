#include "input/CramHeaderReferences.hpp"

#include <htslib/hfile.h>
#include <htslib/kstring.h>

#include <vector>

#include "base/FileErrors.hpp"

namespace {

// The text of the tag of the header's `pos`th @SQ line; none where the line has no such tag.
bool sequenceTag(sam_hdr_t* header, int pos, const char* key, std::string& value) {
    kstring_t text = KS_INITIALIZE;
    const bool found = sam_hdr_find_tag_pos(header, "SQ", pos, key, &text) == 0;
    if (found) {
        value.assign(text.s, text.l);
    }
    ks_free(&text);
    return found;
}

// The file that htslib reads for a UR field: its value without a "file:" scheme.
std::string localFileOf(const std::string& ur) {
    return ur.compare(0, 5, "file:") == 0 ? ur.substr(5) : ur;
}

} // namespace

CramHeaderReferences::CramHeaderReferences(sam_hdr_t* header, const std::string& path,
                                           const std::string& tempDir) {
    const int lines = sam_hdr_count_lines(header, "SQ");
    struct Renaming {
        std::string sequence;
        std::string link;
    };
    std::vector<Renaming> renamings;
    for (int pos = 0; pos < lines; ++pos) {
        std::string sequence;
        std::string ur;
        if (!sequenceTag(header, pos, "SN", sequence) || !sequenceTag(header, pos, "UR", ur)) {
            continue;
        }
        const std::string file = localFileOf(ur);
        if (file.empty() || hisremote(file.c_str()) != 0) {
            continue;
        }
        std::unique_ptr<ReferenceForDecoding>& reference = linked_[ur];
        if (!reference) {
            reference = std::make_unique<ReferenceForDecoding>(file, tempDir);
        }
        if (reference->path() != file) {
            renamings.push_back({sequence, reference->path()});
        }
    }
    // The lines are found by position, which a change to one of them may move.
    for (const Renaming& renaming : renamings) {
        if (sam_hdr_update_line(header, "SQ", "SN", renaming.sequence.c_str(), "UR",
                                renaming.link.c_str(), nullptr) != 0) {
            throw fileError("Can't name the index of the reference of the sequence ",
                            quoted(renaming.sequence), " of ", quoted(path),
                            " in the temp dir: its header cannot be changed");
        }
    }
}
