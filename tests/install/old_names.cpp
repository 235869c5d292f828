// Code written against the headers' old names still builds and links.
#include <DriskUtils.hpp>
#include <LibraryFormat.hpp>
#include <ReadLibrary.hpp>

bool oldNamesWork() {
    std::string read = "ACGT";
    drisk::utils::reverseComplement(read);
    const ReadLibrary library(
        LibraryFormat(ReadType::SINGLE_END, ReadOrientation::NONE, ReadStrandedness::UNSTRANDED));
    return read == "ACGT" && library.format.check();
}
