// Builds against the installed package, as another project would: the headers under
// drisk/ here, their old names in old_names.cpp.
#include <drisk/DriskUtils.hpp>
#include <drisk/SequenceCodes.hpp>
#include <iostream>

bool oldNamesWork();

int main() {
    std::string read = "GATTACA";
    drisk::utils::reverseComplement(read);
    std::string code = "isf";
    const LibraryFormat format = drisk::utils::parseLibraryFormatStringNew(code);
    const bool codes = drisk::utils::basePartner['R'] == 'Y' && drisk::utils::twoBitValue['G'] == 1;
    std::cout << read << " " << format << "\n";
    return read == "TGTAATC" && format.check() && oldNamesWork() && codes ? 0 : 1;
}
