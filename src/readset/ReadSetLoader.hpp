// Loading one read file, or the files of one input in turn, into a read set: the canonical form
// of every read, in byte order, held in memory as far as the input's share of the memory budget
// goes and in sorted runs on disk beyond it.
#ifndef READ_SET_LOADER_HPP
#define READ_SET_LOADER_HPP

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/ReadBatches.hpp"
#include "readset/LoadSettings.hpp"
#include "readset/LoadedReadSet.hpp"
#include "readset/SortedReadStream.hpp"

// The settings a load opens its file with: those of the input, with the parsers' share of the
// memory and the canonical form (or record) written where the parsers copy the reads anyway.
InputSettings loadInputSettings(const LoadSettings& settings);

LoadedReadSet loadReadSet(const std::string& path, const LoadSettings& settings,
                          LoadControl control);
// The same for a read file already opened, by a caller that had to know its format first.
LoadedReadSet loadReadSet(std::unique_ptr<ReadBatches> batches, const LoadSettings& settings,
                          LoadControl control);

// The files of one input, read one after another into one read set.
struct InputFiles {
    std::vector<std::string> paths; // named in the progress where there are several
    // Opens the file of the index once those before it have been read, so that the readers of
    // one file at a time hold their threads and buffers.
    std::function<std::unique_ptr<ReadBatches>(std::size_t)> open;
};

// The same for every file of an input, within the settings of one. Each file's counts are its
// own in the read set's files.
LoadedReadSet loadReadSet(const InputFiles& files, const LoadSettings& settings,
                          LoadControl control);

// The reads of a loaded read set in byte order. The read set's runs are handed over to the
// stream; its held reads must stay while the stream is read. A merge of runs shows its progress
// on `mergeProgress` where one is given.
std::unique_ptr<SortedReadStream> openSortedReads(LoadedReadSet& readSet,
                                                  const LoadSettings& settings,
                                                  ProgressSink* mergeProgress = nullptr);

// The read set of one file, wholly in memory under settings that hold it whole: its canonical
// reads in byte order.
std::vector<std::string> parseReadFile(const std::string& path, const LoadSettings& settings);

#endif
