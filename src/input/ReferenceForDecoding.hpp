// The reference FASTA of CRAM input as htslib is given it. htslib indexes a reference that has
// no index beside it and writes that index beside it, in the user's directory; this tool writes
// nothing beside its inputs. A reference without its index is therefore given to htslib as a
// link in a directory of the run's own in the temp dir, where htslib's index of it goes, and
// which goes again with the run.
#ifndef REFERENCE_FOR_DECODING_HPP
#define REFERENCE_FOR_DECODING_HPP

#include <string>
#include <vector>

// Throws std::runtime_error naming the reference when it cannot be opened for reading or is no
// FASTA that htslib can take as a reference: "'F' is not a FASTA reference", or for a FASTA
// compressed other than by bgzip, what to do with it.
void checkReference(const std::string& path);

class ReferenceForDecoding {
public:
    // Throws std::runtime_error naming the reference and the temp dir where the directory
    // cannot be made.
    ReferenceForDecoding(const std::string& reference, const std::string& tempDir);
    ~ReferenceForDecoding();
    ReferenceForDecoding(const ReferenceForDecoding&) = delete;
    ReferenceForDecoding& operator=(const ReferenceForDecoding&) = delete;

    // The name htslib is given.
    const std::string& path() const { return path_; }

private:
    void forgetNotes();

    std::string directory_; // none where the reference is indexed already
    std::string path_;
    std::vector<int> notes_; // of what a signal that ends the run removes
};

#endif
