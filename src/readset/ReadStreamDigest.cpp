#include "readset/ReadStreamDigest.hpp"

#include <string>
#include <string_view>

#include <xxhash.h>

#include "readset/CanonicalRead.hpp"

ReadDigest digestReads(ReadBatches& batches, DigestKind kind, const LoadControl& control) {
    ReadDigest digest;
    digest.kind = kind;
    const bool records = kind == DigestKind::canonicalRecords;
    RecordBatch batch;
    // What is hashed, reused for every read and grown to the longest: the canonical read, or
    // the canonical record's bases, a line feed and its qualities.
    std::string hashed;
    while (batches.next(batch)) {
        if (control.stop.requested()) {
            throw WorkStopped();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::string_view read = batch.reads[i];
            const std::size_t n = read.size();
            showReadProgress(control.progress, digest.reads);
            ++digest.reads;
            digest.bases += n;
            const std::size_t size = records ? 2 * n + 1 : n;
            if (hashed.size() < size) {
                hashed.resize(size);
            }
            if (records) {
                canonical::writeCanonicalRecord(read, batch.qualities[i], hashed.data(),
                                                hashed.data() + n + 1);
                hashed[n] = '\n';
            } else {
                canonical::writeCanonicalRead(read, hashed.data());
            }
            const XXH128_hash_t hash = XXH3_128bits(hashed.data(), size);
            addToSum(digest, hash.high64, hash.low64);
        }
    }
    // A stop request ends the input early, which is no fault of the file's.
    if (control.stop.requested()) {
        throw WorkStopped();
    }
    batches.finish();
    if (digest.reads > 0) {
        control.progress.write("\n");
    }
    return digest;
}
