// The digest of a read file as its reads stream past: each read's canonical form (or record) hashed
// and added to the sum, nothing held, sorted or written, so that it takes the time of reading the
// file and memory for one batch.
#ifndef READ_STREAM_DIGEST_HPP
#define READ_STREAM_DIGEST_HPP

#include "input/ReadBatches.hpp"
#include "input/ReadDigest.hpp"
#include "readset/LoadSettings.hpp"

// Digests every read of the opened file, with the progress text of a load; a line end closes
// that text once it has shown anything. The input must be opened for the fields of the kind;
// where they have read groups, the digest has the sums of each group too. Throws what the reads
// fail with (see ReadBatches::finish), and WorkStopped once `control.stop` is requested.
ReadDigest digestReads(ReadBatches& batches, DigestKind kind, const LoadControl& control);

#endif
