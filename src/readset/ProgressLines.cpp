/*
 * Keeps one live line on standard error for the inputs still being read, and builds its text from
 * their counters and clocks. Loads report through startFile(), update() and endReading(), which
 * change an input's state and redraw under one mutex. Text given to write() meanwhile is held
 * until the last input has ended, or until destruction if that comes first; after the last input
 * has ended it goes straight out.
 */
#include "readset/ProgressLines.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Redraws closer together than this would only make the lines flicker.
constexpr std::chrono::milliseconds leastBetweenDraws(200);

// Divides by 1024 until the number is below that or the units run out, so 1536 gives "1.5 KiB",
// while 1023 stays "1023 B". Whole bytes take no decimal.
std::string bytesText(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// Rounds to whole seconds before splitting them, so that 59.6 gives "1:00" and never "0:60"; 3725
// gives "1:02:05".
std::string durationText(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[48];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    }
    return text;
}

// A rate over less time than this says more about the start than about the reading.
constexpr double leastSecondsForRate = 0.5;

} // namespace

std::string progressLineText(const InputProgress& input, int number) {
    std::string line = "input " + std::to_string(number) + ": ";
    const std::uint64_t reads = input.readsBefore + input.reads;
    if (input.ended) {
        return line + "done, " + std::to_string(reads) + " reads";
    }
    const ReadPosition& at = input.position;
    if (at.size > 0) {
        // A file that grows while it is read can pass the size noted for it. The cap keeps the
        // share at 100% or less and keeps the unsigned difference below from wrapping round.
        const std::uint64_t bytes = std::min(at.bytes, at.size);
        line += std::to_string(static_cast<unsigned>(static_cast<double>(bytes) * 100 /
                                                     static_cast<double>(at.size))) +
                "%, ";
        // With no bytes read the rate would be zero and the time left a division by it. For 300 of
        // 400 MiB read in 3 seconds, the line shows 75%, 0:01 left and 100.0 MiB/s.
        if (input.secondsInFile >= leastSecondsForRate && bytes > 0) {
            const double rate = static_cast<double>(bytes) / input.secondsInFile;
            line += durationText(static_cast<double>(at.size - bytes) / rate) + " left, " +
                    bytesText(rate) + "/s, ";
        }
        line += bytesText(static_cast<double>(bytes)) + " of " +
                bytesText(static_cast<double>(at.size)) + ", ";
    } else if (input.secondsInInput >= leastSecondsForRate && reads > 0) {
        line += std::to_string(
                    static_cast<std::uint64_t>(static_cast<double>(reads) / input.secondsInInput)) +
                " reads/s, ";
    }
    return line + std::to_string(reads) + " reads, '" + input.name + "'";
}

// The limit is tested only where a new character begins, so the continuation bytes of the last one
// that fits still follow it and no UTF-8 sequence is cut in two. At least one column is granted,
// even for a width of 0.
std::string fitToColumns(const std::string& line, std::size_t columns) {
    const std::size_t most = columns > 1 ? columns - 1 : 1;
    std::string fitted;
    std::size_t used = 0;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        const bool continuation = (byte & 0xC0) == 0x80;
        if (!continuation) {
            if (used == most) {
                break;
            }
            ++used;
        }
        fitted += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return fitted;
}

std::size_t columnsOf(const std::string& line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::size_t terminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

ProgressLines::ProgressLines(const std::vector<std::string>& names) {
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        Input input;
        input.shown.name = name;
        input.inputStarted = now;
        input.fileStarted = now;
        inputs_.push_back(input);
    }
}

// The newline is needed only where a live line stands. Held text is written here too, or it would
// be lost when a load ends early.
ProgressLines::~ProgressLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
        std::cerr << (drawnColumns_ > 0 ? "\n" : "") << held_ << std::flush;
    }
}

void ProgressLines::startFile(std::size_t input, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Input& in = inputs_[input];
    // The finished file's reads move into the total before the counter restarts: after a file of
    // 500 reads, an update of 20 shows 520. The zero also makes the next update() draw at once.
    in.shown.readsBefore += in.shown.reads;
    in.shown.reads = 0;
    in.shown.position = {};
    if (!name.empty()) {
        in.shown.name = name;
    }
    const auto now = std::chrono::steady_clock::now();
    in.fileStarted = now;
    draw(now);
}

void ProgressLines::update(std::size_t input, std::uint64_t reads, ReadPosition position) {
    std::lock_guard<std::mutex> lock(mutex_);
    Input& in = inputs_[input];
    // A file's first batch shows at once how large a share of it one batch is.
    const bool first = in.shown.reads == 0;
    // The count is that of the current file so far, so it replaces the last one and is not added
    // to it.
    in.shown.reads = reads;
    in.shown.position = position;
    const auto now = std::chrono::steady_clock::now();
    if (first || now - lastDraw_ >= leastBetweenDraws) {
        draw(now);
    }
}

void ProgressLines::endReading(std::size_t input, std::uint64_t reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return;
    }
    InputProgress& shown = inputs_[input].shown;
    shown.ended = true;
    // The count given here covers the whole input, so reads of earlier files must not be added
    // again.
    shown.readsBefore = 0;
    shown.reads = reads;
    replaceLine(fitToColumns(progressLineText(shown, static_cast<int>(input) + 1),
                             terminalColumns(STDERR_FILENO)));
    std::cerr << "\n";
    // The cursor is now on a fresh row, where nothing remains to be blanked.
    drawnColumns_ = 0;
    if (std::all_of(inputs_.begin(), inputs_.end(),
                    [](const Input& in) { return in.shown.ended; })) {
        std::cerr << held_;
        held_.clear();
        closed_ = true;
    } else {
        draw(std::chrono::steady_clock::now());
    }
    std::cerr << std::flush;
}

void ProgressLines::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        std::cerr << text;
    } else {
        held_ += text;
    }
}

// Takes no lock, since its callers already hold the mutex, which cannot be locked twice by one
// thread.
void ProgressLines::draw(std::chrono::steady_clock::time_point now) {
    if (closed_) {
        return;
    }
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (!inputs_[i].shown.ended) {
            live.push_back(i);
        }
    }
    if (live.empty()) {
        return;
    }
    // Each input still read gets its share of the line, beside the separators.
    static const std::string separator = " | ";
    const std::size_t columns = terminalColumns(STDERR_FILENO);
    // Two inputs on 80 columns get (80 - 3) / 2 = 38 each. As fitToColumns() leaves one column
    // free, the first takes up to 38 and the last up to 37, 78 with the separator. The inner
    // minimum stops the subtraction from wrapping on a very narrow terminal.
    const std::size_t share =
        (columns - std::min(columns, separator.size() * (live.size() - 1))) / live.size();
    std::string line;
    for (const std::size_t i : live) {
        InputProgress shown = inputs_[i].shown;
        shown.secondsInFile = std::chrono::duration<double>(now - inputs_[i].fileStarted).count();
        shown.secondsInInput = std::chrono::duration<double>(now - inputs_[i].inputStarted).count();
        if (!line.empty()) {
            line += separator;
        }
        // The last share leaves the terminal's last column free; the others may fill theirs.
        line += fitToColumns(progressLineText(shown, static_cast<int>(i) + 1),
                             i == live.back() ? share : share + 1);
    }
    replaceLine(line);
    std::cerr << std::flush;
    lastDraw_ = now;
}

void ProgressLines::replaceLine(const std::string& text) {
    const std::size_t columns = columnsOf(text);
    std::cerr << '\r' << text
              << std::string(drawnColumns_ > columns ? drawnColumns_ - columns : 0, ' ');
    // The widest text since the last newline is kept: after 70 columns, a line of 60 is padded
    // with 10 spaces.
    drawnColumns_ = std::max(columns, drawnColumns_);
}
