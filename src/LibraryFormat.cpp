#include "LibraryFormat.hpp"

bool LibraryFormat::check() const { return true; } // placeholder until the rules land

std::ostream& operator<<(std::ostream& os, const LibraryFormat&) { return os; }
