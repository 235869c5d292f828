// Builds against the installed package, as another project would.
#include <DriskUtils.hpp>
#include <iostream>

int main() {
    std::string read = "GATTACA";
    drisk::utils::reverseComplement(read);
    std::string code = "isf";
    const LibraryFormat format = drisk::utils::parseLibraryFormatStringNew(code);
    std::cout << read << " " << format << "\n";
    return read == "TGTAATC" && format.check() ? 0 : 1;
}
