/*
 * Walks the header's sequences in order and compares each stated checksum with one computed from
 * the FASTA, stopping at the first difference. The sequence is read through the FASTA index in
 * pieces, filtered and upper-cased, and fed to one running MD5. A failure to read or hash gives an
 * empty digest, which the comparison passes over, so that an unreadable sequence is not reported
 * as a mismatch.
 */
#include "input/CramReferenceCheck.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <htslib/faidx.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>

#include "base/FileErrors.hpp"

namespace {

struct FaidxClose {
    void operator()(faidx_t* index) const { fai_destroy(index); }
};
struct Md5Destroy {
    void operator()(hts_md5_context* context) const { hts_md5_destroy(context); }
};

// A stretch of a sequence fetched at a time, so that a chromosome is never held whole.
constexpr hts_pos_t fetchBases = hts_pos_t(1) << 22;

// The MD5 of the sequence as the M5 field defines it: its bytes from '!' to '~', upper-cased.
std::string sequenceMd5(const faidx_t* index, const char* name) {
    const std::unique_ptr<hts_md5_context, Md5Destroy> md5(hts_md5_init());
    if (!md5) {
        return "";
    }
    const hts_pos_t length = faidx_seq_len(index, name);
    std::string kept;
    for (hts_pos_t from = 0; from < length; from += fetchBases) {
        hts_pos_t got = 0;
        // The end is inclusive, hence the - 1: a sequence of 5,000,000 bases is fetched as 0 to
        // 4194303, then 4194304 to 4999999.
        char* bases =
            faidx_fetch_seq64(index, name, from, std::min(length, from + fetchBases) - 1, &got);
        if (bases == nullptr || got < 0) {
            // free accepts null, so one exit serves both failures.
            std::free(bases);
            return "";
        }
        kept.clear();
        for (hts_pos_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(bases[i]);
            if (byte >= '!' && byte <= '~') {
                kept.push_back(static_cast<char>(std::toupper(byte)));
            }
        }
        std::free(bases);
        hts_md5_update(md5.get(), kept.data(), static_cast<unsigned long>(kept.size()));
    }
    unsigned char digest[16];
    hts_md5_final(digest, md5.get());
    char hex[33];
    hts_md5_hex(hex, digest);
    return hex;
}

} // namespace

std::string cramReferenceMismatch(sam_hdr_t* header, const std::string& reference) {
    const std::unique_ptr<faidx_t, FaidxClose> index(
        fai_load3(reference.c_str(), nullptr, nullptr, FAI_CREATE));
    if (!index) {
        return "";
    }
    const int sequences = sam_hdr_count_lines(header, "SQ");
    kstring_t stated = KS_INITIALIZE;
    std::string mismatch;
    for (int i = 0; i < sequences && mismatch.empty(); ++i) {
        const char* name = sam_hdr_line_name(header, "SQ", i);
        // A line without an M5 field states nothing to check against, so it is passed over.
        if (name == nullptr || sam_hdr_find_tag_id(header, "SQ", "SN", name, "M5", &stated) != 0) {
            continue;
        }
        // Lower-cased to compare with the digits hts_md5_hex writes, as the header may hold
        // upper-case ones.
        std::string wanted(ks_str(&stated), ks_len(&stated));
        std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!faidx_has_seq(index.get(), name)) {
            mismatch =
                errorText("it has no sequence ", quoted(name), ", which the CRAM's header names");
            continue;
        }
        const std::string found = sequenceMd5(index.get(), name);
        if (!found.empty() && found != wanted) {
            mismatch = errorText("its sequence ", quoted(name), " has the MD5 ", found,
                                 ", the CRAM's header says ", wanted);
        }
    }
    // Each look-up reuses this buffer, so it is freed once, after the loop.
    ks_free(&stated);
    return mismatch;
}
