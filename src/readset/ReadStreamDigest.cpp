#include "readset/ReadStreamDigest.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include <xxhash.h>

#include "input/RecordAnnotation.hpp"
#include "readset/CanonicalRead.hpp"

namespace {

// Writes what is hashed of a record of `fields` to `hashed` and returns its size: the canonical
// read (or as sequenced, the read), or the record's bases, a line feed and its qualities; an
// annotated record as it is held, its bases, qualities, annotation and the annotation's length.
std::size_t writeHashed(const RecordBatch& batch, std::size_t i, RecordFields fields,
                        std::string& hashed) {
    const std::string_view read = batch.reads[i];
    const std::string_view quality = fields.qualities ? batch.qualities[i] : std::string_view();
    const std::size_t n = read.size();
    const bool annotated = fields.annotated();
    const std::string_view annotation = annotated ? batch.annotations[i] : std::string_view();
    const std::size_t size = annotated          ? fields.recordBytes(n, annotation.size())
                             : fields.qualities ? 2 * n + 1
                                                : n;
    if (hashed.size() < size) {
        hashed.resize(size);
    }
    char* bases = hashed.data();
    // Only the records of the kinds before annotations had a line feed between their parts.
    char* qualities = bases + n + (annotated ? 0 : 1);
    if (fields.asSequenced) {
        // A view of nothing may point nowhere, which memcpy may not be given even for no bytes.
        if (n > 0) {
            std::memcpy(bases, read.data(), n);
        }
        if (!quality.empty()) {
            std::memcpy(qualities, quality.data(), quality.size());
        }
    } else if (fields.qualities) {
        canonical::writeCanonicalRecord(read, quality, bases, qualities);
    } else {
        canonical::writeCanonicalRead(read, bases);
    }
    if (fields.qualities && !annotated) {
        bases[n] = '\n';
    }
    if (annotated) {
        char* to = qualities + quality.size();
        std::memcpy(to, annotation.data(), annotation.size());
        writeAnnotationLength(annotation.size(), to + annotation.size());
    }
    return size;
}

// The sums of the record's read group, found from the group of the record before, since the
// records of one group mostly come together.
DigestSums& groupOf(std::string_view annotation, RecordFields fields,
                    std::vector<ReadGroupSums>& groups, std::size_t& last) {
    const annotation::Fields read = annotation::readFields(annotation, fields);
    const auto isIt = [&read](const ReadGroupSums& group) {
        return group.hasReadGroup == read.hasReadGroup && group.readGroup == read.readGroup;
    };
    if (last < groups.size() && isIt(groups[last])) {
        return groups[last].sums;
    }
    last =
        static_cast<std::size_t>(std::find_if(groups.begin(), groups.end(), isIt) - groups.begin());
    if (last == groups.size()) {
        groups.push_back(ReadGroupSums{read.hasReadGroup, std::string(read.readGroup), {}});
    }
    return groups[last].sums;
}

} // namespace

ReadDigest digestReads(ReadBatches& batches, DigestKind kind, const LoadControl& control) {
    ReadDigest digest;
    digest.kind = kind;
    const RecordFields fields = kind.fields;
    RecordBatch batch;
    // What is hashed, reused for every read and grown to the longest.
    std::string hashed;
    std::size_t lastGroup = 0;
    while (batches.next(batch)) {
        if (control.stop.requested()) {
            throw WorkStopped();
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::size_t n = batch.reads[i].size();
            showReadProgress(control.progress, digest.reads);
            ++digest.reads;
            digest.bases += n;
            const XXH128_hash_t hash =
                XXH3_128bits(hashed.data(), writeHashed(batch, i, fields, hashed));
            addToSum(digest, hash.high64, hash.low64);
            if (fields.readGroups) {
                DigestSums& group =
                    groupOf(batch.annotations[i], fields, digest.readGroups, lastGroup);
                ++group.reads;
                group.bases += n;
                addToSum(group, hash.high64, hash.low64);
            }
        }
        control.progress.batchRead(digest.reads, batches);
    }
    // A stop request ends the input early, which is no fault of the file's.
    if (control.stop.requested()) {
        throw WorkStopped();
    }
    batches.finish();
    std::sort(digest.readGroups.begin(), digest.readGroups.end(), readGroupBefore);
    if (digest.reads > 0) {
        control.progress.writeReadingText("\n");
    }
    return digest;
}
