// Whole-process, cold feed reading, as a sync pass pays for it: one process
// per feed reads the file, parses and expands it, and exits. Our reader and
// libical (parse plus recurrence iteration over the same window) take turns
// on the same files in the same run; the table shows medians of the wall
// time and of the peak resident memory of each process, and the ratios.
//
//   feed_process_bench [--rounds N] [--large-rounds N] [--sizes 1000,10000] [--shapes long,real,light]
//                      [--keep DIR] [--baseline OTHER_BUILD_OF_THIS_PROGRAM]
//
// A second table times, inside one process per round, the feed hash plus the
// remembered-state build against the parse and expansion of the same feed.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildCheck.hpp"
#include "FeedGenerator.hpp"
#include "LibicalYardstick.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/tracking/ChangeDetector.hpp"

// Compares our feed reader with libical by starting a program in worker mode for each measurement.
// main either runs one worker mode, which prints a single line of figures, or reads the options
// and hands over to drive. drive writes the feed files, lets the readers take turns through
// spawnWorker, parses each worker's line and prints medians. The printf formats of the run
// functions and the sscanf formats in drive must change together, and a baseline build has to
// speak the same modes and formats.
extern char** environ;

namespace {

using namespace zorvimate;
using Clock = std::chrono::steady_clock;

// Today for the expansion window: 8 March 2025 to 15 March 2026.
const WallTime today{2025, 3, 15, 10, 0, 0};

// Takes the length from the end position and fills one string of that size in a single read, so no
// buffer grows along the way and adds to the worker's measured peak memory. Throws when the file
// cannot be opened.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    in.seekg(0, std::ios::end);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// The peak resident memory of this process since it started, in KiB. The
// spawning parent cannot use its wait4 figure: the kernel carries the
// parent's own peak into a child that shares its memory until exec.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 is a prefix test. The offset 6 skips the label "VmHWM:", and atol
        // then passes over the blanks and stops at the unit after the number.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A fixed machine zone, so every process reads the UTC times the same way
// whatever the machine is set to.
void fixMachineZone() {
    FeedClock::setMachineZoneSource([] { return FeedClock::findZone("Europe/Berlin"); });
}

// Worker mode "ours": prints the event count and the peak in KiB, the two fields drive scans. The
// zone is set before the parse because the parse may read it, and the peak covers the whole
// process, including the feed text.
int runOurs(const char* path) {
    fixMachineZone();
    const std::string text = readFile(path);
    const auto result = IcsParser::parse(text, today, false);
    std::printf("%zu %ld\n", result.events.size(), peakKiB());
    return 0;
}

// Prints the same two fields as runOurs, so drive handles both alike. No machine zone is set
// because libicalParseAndExpand does not go through FeedClock.
int runLibical(const char* path) {
    const std::string text = readFile(path);
    const std::size_t produced = bench::libicalParseAndExpand(text);
    std::printf("%zu %ld\n", produced, peakKiB());
    return 0;
}

// Parse and expansion, then the feed hash with the event hashes (one pass)
// and the remembered state of the result, each timed; prints "parse hash
// state" in milliseconds.
int runState(const char* path) {
    fixMachineZone();
    const std::string text = readFile(path);
    // The clock starts after the file is read, so unlike the whole-process figures this parse time
    // holds no file access and no process start.
    auto start = Clock::now();
    const auto result = IcsParser::parse(text, today, false);
    const double parse = millisecondsSince(start);
    start = Clock::now();
    const auto digest = ChangeDetector::digest(result.events);
    const double hashing = millisecondsSince(start);
    start = Clock::now();
    // The digest computed above is passed in, so its cost stays in the hash figure and is not part
    // of the state figure.
    const auto state = ChangeDetector::state(digest, result.events, Instant{});
    const double building = millisecondsSince(start);
    std::printf("%.3f %.3f %.3f %zu\n", parse, hashing, building, state.events.size());
    return 0;
}

struct Outcome {
    double milliseconds = 0;
    /// User plus system time; less disturbed than wall time on a busy machine.
    double cpuMilliseconds = 0;
    std::string output;
};

// For example, 1 s and 250,000 µs give 1000 + 250 = 1250 ms.
double millisecondsOf(const timeval& value) {
    return static_cast<double>(value.tv_sec) * 1e3 + static_cast<double>(value.tv_usec) / 1e3;
}

// Runs this program again in worker mode and waits for it.
Outcome spawnWorker(const std::string& self, const char* mode, const std::string& file) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The worker's standard output becomes the write end of the pipe, so its one printed line
    // arrives here instead of in the table.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args = {self, "--run", mode, file};
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must stay alive and unchanged until
    // posix_spawn returns. The closing null pointer marks the end of the list.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Started right before the spawn and read after wait4, so the wall time includes process
    // start, the work and the exit, but not the pipe setup.
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + self);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end before reading; while it stayed open, read would
    // never report the end of the output and the loop below would hang.
    close(pipeFds[1]);
    Outcome outcome;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    // Waiting comes after the pipe is drained, so a worker can never block on a full pipe while
    // its parent waits for it. wait4 also delivers the CPU times of exactly this child. A signal
    // or a nonzero exit code ends the whole benchmark, so no failed run enters a median.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(std::string("worker '") + mode + "' failed on " + file);
    }
    outcome.milliseconds = millisecondsSince(start);
    outcome.cpuMilliseconds = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
    while (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
    return outcome;
}

// Sorts its own copy, so the caller's values keep their round order. {5, 1, 3} gives 3, and {4, 1,
// 3, 2} gives (2 + 3) / 2 = 2.5. The list must not be empty, which holds here because readOptions
// keeps both round counts at 1 or more.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The defaults that readOptions starts from. largeRounds replaces rounds for feeds of 100,000
// events and more; an empty keep means a temporary folder that drive deletes at the end, and an
// empty baseline leaves just two readers.
struct Options {
    int rounds = 5;
    int largeRounds = 3;
    std::vector<std::size_t> sizes = {1'000, 10'000, 100'000};
    std::vector<bench::FeedShape> shapes = {bench::FeedShape::longText, bench::FeedShape::realWorld};
    std::string keep;
    /// Another build of this program whose reader runs as "before".
    std::string baseline;
};

// "1000,10000" is cut at index 4 and then at the end of the text, giving two items. A trailing
// comma adds no item, but two commas in a row give an empty one, which stoul and shapeNamed
// callers then reject with an exception.
std::vector<std::string> commaList(const std::string& list) {
    std::vector<std::string> items;
    for (std::size_t from = 0; from < list.size();) {
        auto comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        items.push_back(list.substr(from, comma - from));
        from = comma + 1;
    }
    return items;
}

// Matches against bench::shapeName, so the option accepts the same names that appear in the file
// names and in the table.
bench::FeedShape shapeNamed(const std::string& name) {
    for (const auto shape : {bench::FeedShape::longText, bench::FeedShape::realWorld, bench::FeedShape::light}) {
        if (bench::shapeName(shape) == name) return shape;
    }
    throw std::runtime_error("unknown shape " + name);
}

// The machine's load averages, printed with the figures they were taken under.
std::string loadAverages() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

Options readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument as the value and moves i past it, so the loop does not read
        // the value as an option of its own. Call it once per option.
        const auto next = [&] {
            if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
            return std::string(argv[++i]);
        };
        if (arg == "--rounds") {
            // atoi gives 0 for text that is not a number, and the lower bound turns that into one
            // round.
            options.rounds = std::max(1, std::atoi(next().c_str()));
        } else if (arg == "--large-rounds") {
            options.largeRounds = std::max(1, std::atoi(next().c_str()));
        } else if (arg == "--sizes") {
            // A given list replaces the defaults instead of adding to them.
            options.sizes.clear();
            for (const auto& item : commaList(next())) options.sizes.push_back(std::stoul(item));
        } else if (arg == "--shapes") {
            options.shapes.clear();
            for (const auto& item : commaList(next())) options.shapes.push_back(shapeNamed(item));
        } else if (arg == "--baseline") {
            // canonical makes the path absolute and throws if nothing exists there, so a mistyped
            // baseline fails before any measurement.
            options.baseline = std::filesystem::canonical(next()).string();
        } else if (arg == "--keep") {
            options.keep = next();
        } else {
            throw std::runtime_error("unknown argument " + arg);
        }
    }
    return options;
}

int drive(const Options& options, const std::string& self) {
    // The process id in the temporary name keeps two runs at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        options.keep.empty() ? std::filesystem::temp_directory_path() / ("zorvimate-feeds-" + std::to_string(getpid()))
                             : std::filesystem::path(options.keep);
    std::filesystem::create_directories(folder);

    std::printf("Records: WallTime %zu bytes (%zu as an optional), CalEvent %zu bytes. Load at start: %s\n",
                sizeof(WallTime), sizeof(std::optional<WallTime>), sizeof(CalEvent), loadAverages().c_str());
    // The readers that take turns: ours, libical, and our reader as built
    // from an earlier commit when one is given.
    struct Reader {
        const char* label;
        std::string program;
        const char* mode;
    };
    // The order matters: the ratios take index 0 as ours and index 1 as libical, and the second
    // table takes index 2 as the baseline.
    std::vector<Reader> readers = {{"ours", self, "ours"}, {"libical", self, "libical"}};
    if (!options.baseline.empty()) readers.push_back({"before", options.baseline, "ours"});
    const std::size_t n = readers.size();

    std::printf("Whole-process parse + expansion, cold, one process per feed; medians over rounds.\n");
    std::printf("Speed and memory are against libical (x: libical's time over ours; RSS: ours over libical's)%s.\n",
                n > 2 ? "; 'before' is the reader built from the earlier commit" : "");
    std::printf("%-5s %7s %3s |", "shape", "events", "rnd");
    for (const char* what : {"wall ms", "cpu ms", "peak MiB"}) {
        for (const auto& reader : readers) std::printf(" %7.7s", reader.label);
        std::printf(" %6s |", what);
    }
    std::printf(" instances\n");
    const auto& shapes = options.shapes;
    std::vector<std::string> stateFiles;
    for (const auto shape : shapes) {
        double previousMs = 0, previousMiB = 0;
        std::size_t previousSize = 0;
        for (const auto size : options.sizes) {
            const auto file = folder / (std::string(bench::shapeName(shape)) + "-" + std::to_string(size) + ".ics");
            // A feed already in a --keep folder is used as it is, so after a change to the
            // generator that folder must be emptied to get new feeds.
            if (!std::filesystem::exists(file)) {
                std::ofstream(file, std::ios::binary) << bench::generateFeed(size, shape);
            }
            // With 10,000 listed once among the sizes, each shape adds one file, so stateFiles[i]
            // belongs to shapes[i] in the second table.
            if (size == 10'000) stateFiles.push_back(file.string());
            const int rounds = size >= 100'000 ? options.largeRounds : options.rounds;
            struct Side {
                std::vector<double> wall, cpu, mib;
                std::string produced;
            };
            std::vector<Side> sides(n);
            for (int round = 0; round < rounds; ++round) {
                // Rotate who goes first, so no reader always meets a warmer cache.
                for (std::size_t turn = 0; turn < n; ++turn) {
                    // With three readers, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0. Results
                    // are filed under who, not turn, so the rotation never mixes the sides.
                    const std::size_t who = (static_cast<std::size_t>(round) + turn) % n;
                    const auto outcome = spawnWorker(readers[who].program, readers[who].mode, file.string());
                    char produced[64] = {};
                    long kib = 0;
                    if (std::sscanf(outcome.output.c_str(), "%63s %ld", produced, &kib) != 2) {
                        throw std::runtime_error("unexpected worker output: " + outcome.output);
                    }
                    auto& side = sides[who];
                    side.wall.push_back(outcome.milliseconds);
                    side.cpu.push_back(outcome.cpuMilliseconds);
                    side.mib.push_back(static_cast<double>(kib) / 1024.0);
                    side.produced = produced;
                }
            }
            std::printf("%-5s %7zu %3d |", std::string(bench::shapeName(shape)).c_str(), size, rounds);
            // Prints one median per reader and then a ratio. The two ratios point opposite ways:
            // 10 ms against libical's 50 ms shows 5.0x, where more is better, while 20 MiB against
            // 40 MiB shows 0.50x, where less is better.
            const auto column = [&](std::vector<double> Side::*values, bool memory) {
                for (const auto& side : sides) std::printf(" %7.1f", median(side.*values));
                const double ours = median(sides[0].*values), theirs = median(sides[1].*values);
                if (memory) {
                    std::printf(" %5.2fx |", ours / theirs);
                } else {
                    std::printf(" %5.1fx |", theirs / ours);
                }
            };
            column(&Side::wall, false);
            column(&Side::cpu, false);
            column(&Side::mib, true);
            for (const auto& side : sides) std::printf(" %s", side.produced.c_str());
            std::printf("\n");
            const double ours = median(sides[0].wall);
            const double oursMiB = median(sides[0].mib);
            // previousSize is 0 for the first size of each shape, which has nothing to be compared
            // with. Going from 1,000 events at 4 ms to 10,000 at 30 ms prints 7.5x the time for
            // 10x the events; process start is part of both times.
            if (previousSize != 0) {
                std::printf("%-5s growth %zu -> %zu: %.1fx the wall time and %.1fx the memory for %.0fx the events\n",
                            "", previousSize, size, ours / previousMs, oursMiB / previousMiB,
                            static_cast<double>(size) / static_cast<double>(previousSize));
            }
            previousMs = ours;
            previousMiB = oursMiB;
            previousSize = size;
            // Shows each finished row at once, even when the output goes to a file or a pipe.
            std::fflush(stdout);
        }
    }

    if (!stateFiles.empty()) {
        std::printf("\nFeed hash + remembered-state build against parse + expansion, 10k VEVENTs, in-process medians.\n");
        std::printf("%-5s %-7s %9s %9s %9s %9s %8s\n", "shape", "reader", "parse ms", "hash ms", "state ms",
                    "h+s/parse", "events");
        for (std::size_t i = 0; i < stateFiles.size(); ++i) {
            // libical is left out because hashing and state belong to our reader alone. The
            // pointers stay valid since readers no longer changes after its setup.
            std::vector<const Reader*> ourReaders = {&readers[0]};
            if (n > 2) ourReaders.push_back(&readers[2]);
            std::vector<std::vector<double>> parse(ourReaders.size()), hash(ourReaders.size()), state(ourReaders.size());
            std::vector<std::string> count(ourReaders.size());
            for (int round = 0; round < options.rounds; ++round) {
                for (std::size_t turn = 0; turn < ourReaders.size(); ++turn) {
                    const std::size_t who = (static_cast<std::size_t>(round) + turn) % ourReaders.size();
                    const auto outcome = spawnWorker(ourReaders[who]->program, "state", stateFiles[i]);
                    double p = 0, h = 0, s = 0;
                    char events[64] = {};
                    if (std::sscanf(outcome.output.c_str(), "%lf %lf %lf %63s", &p, &h, &s, events) != 4) {
                        throw std::runtime_error("unexpected worker output: " + outcome.output);
                    }
                    parse[who].push_back(p);
                    hash[who].push_back(h);
                    state[who].push_back(s);
                    count[who] = events;
                }
            }
            for (std::size_t who = 0; who < ourReaders.size(); ++who) {
                const double p = median(parse[who]), h = median(hash[who]), s = median(state[who]);
                std::printf("%-5s %-7s %9.1f %9.1f %9.1f %8.2fx %8s\n", std::string(bench::shapeName(shapes[i])).c_str(),
                            ourReaders[who]->label, p, h, s, (h + s) / p, count[who].c_str());
            }
        }
    }
    std::printf("Load at end: %s\n", loadAverages().c_str());
    if (options.keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Worker calls are handled first, so they pass neither the build check nor the option
        // parsing, and nothing but their figures reaches standard output.
        if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
            const std::string mode = argv[2];
            if (mode == "ours") return runOurs(argv[3]);
            if (mode == "libical") return runLibical(argv[3]);
            if (mode == "state") return runState(argv[3]);
            std::fprintf(stderr, "unknown worker mode %s\n", argv[2]);
            return 2;
        }
        if (!bench::releaseBuildOrSay()) return 1;
        // The resolved link names the running binary itself, so the workers start from the same
        // build whatever the current directory or the way the program was called.
        const auto self = std::filesystem::canonical("/proc/self/exe").string();
        return drive(readOptions(argc, argv), self);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "feed_process_bench: %s\n", error.what());
        return 1;
    }
}
