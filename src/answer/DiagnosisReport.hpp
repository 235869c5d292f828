// The diagnosis as the report on standard error gives it: after the report of the difference,
// a line for each class that has records, with its share of the differing records and one of
// them, and what the class tells beyond that (the ends trimmed, the quality map, the mates
// exchanged, what the inputs say of missing reads).
#ifndef DIAGNOSIS_REPORT_HPP
#define DIAGNOSIS_REPORT_HPP

#include <ostream>
#include <string>
#include <vector>

#include "answer/DifferenceDiagnosis.hpp"

// The class as the report names it: "qualities only", "read groups only" ...
const char* differenceClassLabel(DifferenceClass kind);

// The quality map of records that differ in their qualities alone, as phred values: runs of
// qualities of file 1 that became one of file 2, e.g. "2-9>6, 10-19>15", the commonest change
// of each, then the bases changed otherwise.
std::string qualityMapText(const Diagnosis& diagnosis);

// What the inputs say of the missing reads, a sentence each, e.g. "file 2 holds alignments but
// no unmapped record (FLAG 0x4): the unmapped reads may have been dropped".
std::vector<std::string> missingReadHints(const Diagnosis& diagnosis);

// The lines of the report; nothing where no record differs.
void reportDiagnosis(std::ostream& report, const Diagnosis& diagnosis);

#endif
