// Why a CRAM could not be decoded against the reference it was given: the MD5 of each
// reference sequence that its header names (the @SQ line's M5 field) against the sequence of
// that name in the reference. htslib refuses a slice whose reference does not match with the
// same failure as a reference that cannot be found; this tells the user which it is.
#ifndef CRAM_REFERENCE_CHECK_HPP
#define CRAM_REFERENCE_CHECK_HPP

#include <string>

#include <htslib/sam.h>

// What the reference FASTA at `reference` (indexed by htslib where it has no index) lacks or
// holds otherwise than the header says, as one sentence naming the sequence and both MD5s;
// empty where every sequence with an M5 field matches, or the reference cannot be read.
std::string cramReferenceMismatch(sam_hdr_t* header, const std::string& reference);

#endif
