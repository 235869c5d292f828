// Builds against the installed package, as another project would.
#include <DriskUtils.hpp>
#include <SequenceCodes.hpp>
#include <iostream>

int main() {
    std::string read = "GATTACA";
    drisk::utils::reverseComplement(read);
    std::string code = "isf";
    const LibraryFormat format = drisk::utils::parseLibraryFormatStringNew(code);
    const bool codes = drisk::utils::basePartner['R'] == 'Y' && drisk::utils::twoBitValue['G'] == 1;
    std::cout << read << " " << format << "\n";
    return read == "TGTAATC" && format.check() && codes ? 0 : 1;
}
