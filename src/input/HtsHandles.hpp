// Owners of htslib's handles, so that every way out of a reader lets go of them.
#ifndef HTS_HANDLES_HPP
#define HTS_HANDLES_HPP

#include <memory>
#include <new>

#include <htslib/hfile.h>
#include <htslib/sam.h>

struct HFileClose {
    // Only ever read: closing can lose nothing, and read errors are reported where they happen.
    void operator()(hFILE* file) const { hclose_abruptly(file); }
};
struct HtsFileClose {
    void operator()(htsFile* file) const { hts_close(file); }
};
struct SamHeaderDestroy {
    void operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
};
struct BamRecordDestroy {
    void operator()(bam1_t* record) const { bam_destroy1(record); }
};

using HFilePtr = std::unique_ptr<hFILE, HFileClose>;
using HtsFilePtr = std::unique_ptr<htsFile, HtsFileClose>;
using SamHeaderPtr = std::unique_ptr<sam_hdr_t, SamHeaderDestroy>;
using BamRecordPtr = std::unique_ptr<bam1_t, BamRecordDestroy>;

inline BamRecordPtr newBamRecord() {
    BamRecordPtr record(bam_init1());
    if (!record) {
        throw std::bad_alloc();
    }
    return record;
}

#endif
