// The references that a CRAM's header names: htslib reads the file that an @SQ line's UR field
// names where neither REF_PATH nor REF_CACHE holds the sequence, and indexes it where it has no
// index beside it, writing that index beside it, in the user's directory. Each such file is
// therefore named in the header instead by a link in a directory of the run's own in the temp
// dir, where htslib's index of it goes, as a reference given with --reference is; htslib's
// search is otherwise as it always is.
#ifndef CRAM_HEADER_REFERENCES_HPP
#define CRAM_HEADER_REFERENCES_HPP

#include <map>
#include <memory>
#include <string>

#include <htslib/sam.h>

#include "input/ReferenceForDecoding.hpp"

class CramHeaderReferences {
public:
    // Renames the local files of the UR fields of the header of the CRAM `path` that have no
    // index beside them, in the header that its decoding reads, before any record is decoded.
    // Throws std::runtime_error naming the reference and the temp dir where a link cannot be
    // made, naming the CRAM where its header cannot be changed.
    CramHeaderReferences(sam_hdr_t* header, const std::string& path, const std::string& tempDir);

private:
    std::map<std::string, std::unique_ptr<ReferenceForDecoding>> linked_; // by the name in UR
};

#endif
