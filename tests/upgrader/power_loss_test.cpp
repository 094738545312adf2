// What a power loss leaves, simulated: one clean run's system calls are
// recorded with the bytes they write, then replayed up to a point onto the data
// set it started from, keeping or losing each write not yet made durable, page
// by page, while the file system keeps its metadata (creates, truncates,
// unlinks) in order. Every such state, rerun, must end exactly as one clean run,
// with no report, and a further run must change nothing. Prints the counts.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"

namespace {

using harness::ExitResult;
using harness::readFile;
using harness::runWithoutTerminal;
using harness::TemporaryDirectory;
using namespace dataset;

constexpr std::size_t PageSize = 4096;

// strace -xx prints every byte of strings and paths as \xNN.
std::string unhex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\\x" && i + 4 <= text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text between the first `open` and the next `close` from `from` on.
std::string_view between(std::string_view text, char open, char close, std::size_t from = 0) {
    const std::size_t start = text.find(open, from);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find(close, start + 1);
    return text.substr(start + 1, end - start - 1);
}

// One recorded call that changes a data file or makes changes durable.
struct Event {
    enum Kind { Create, Write, Truncate, Sync, SyncAll, Unlink, Rename } kind;
    std::string file;          // the name in the data directory
    std::string bytes;         // a write's bytes; the new name of a rename
    std::uint64_t offset = 0;  // of a write; the length of a truncate
    bool metadata() const {
        return kind == Create || kind == Truncate || kind == Unlink || kind == Rename;
    }
    bool sync() const { return kind == Sync || kind == SyncAll; }
};

// The events of a run traced with
//   strace -f -y -xx -s BIG -e
//     trace=openat,pwrite64,pwritev,ftruncate,fsync,fdatasync,syncfs,unlink,unlinkat,renameat,renameat2
// Each line: PID CALL(ARGUMENTS) = RESULT, a descriptor followed by <its path>.
std::vector<Event> parseTrace(const std::string& trace, const std::string& directory) {
    const std::string prefix = directory + "/";
    auto inDirectory = [&](std::string_view hexPath) -> std::optional<std::string> {
        const std::string path = unhex(hexPath);
        if (!path.starts_with(prefix) || path.find('/', prefix.size()) != std::string::npos)
            return std::nullopt;
        return path.substr(prefix.size());
    };
    std::vector<Event> events;
    std::istringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        const std::size_t open = text.find('(');
        const std::size_t equals = text.rfind(") = ");
        if (open == std::string::npos || equals == std::string::npos) continue;
        // strace pads the process number with blanks.
        const std::size_t name = text.find_first_not_of(' ', text.find(' '));
        const std::string call = text.substr(name, open - name);
        const std::string_view args = std::string_view(text).substr(open + 1, equals - open - 1);
        const std::string_view result = std::string_view(text).substr(equals + 4);
        if (result.starts_with("-")) continue;
        const long count = std::stol(std::string(result));
        // The first argument's path, for calls on a descriptor.
        const std::optional<std::string> file =
            args.find('<') < args.find(',') ? inDirectory(between(args, '<', '>')) : std::nullopt;
        if (call == "openat") {
            if (args.find("O_CREAT") == std::string_view::npos) continue;
            if (auto created = inDirectory(between(result, '<', '>'))) {
                events.push_back({Event::Create, *created, "", 0});
            }
        } else if (call == "pwrite64" && file) {
            const std::size_t quote = args.find('"');
            const std::size_t endQuote = args.find('"', quote + 1);
            const std::string_view rest = args.substr(endQuote + 1);
            EXPECT_FALSE(rest.starts_with("...")) << "strace cut a write short";
            const std::string bytes = unhex(args.substr(quote + 1, endQuote - quote - 1))
                                          .substr(0, static_cast<std::size_t>(count));
            const std::uint64_t offset = std::stoull(std::string(rest.substr(rest.rfind(',') + 1)));
            events.push_back({Event::Write, *file, bytes, offset});
        } else if (call == "pwritev" && file) {
            // [{iov_base="...", iov_len=N}, ...], COUNT, OFFSET: the pieces one after another.
            std::string bytes;
            for (std::size_t base = args.find("iov_base=\""); base != std::string_view::npos;
                 base = args.find("iov_base=\"", base + 1)) {
                const std::size_t quote = base + 9;
                const std::size_t endQuote = args.find('"', quote + 1);
                EXPECT_FALSE(args.substr(endQuote + 1).starts_with("..."))
                    << "strace cut a write short";
                bytes += unhex(args.substr(quote + 1, endQuote - quote - 1));
            }
            const std::string_view rest = args.substr(args.rfind(']') + 1);
            const std::uint64_t offset = std::stoull(std::string(rest.substr(rest.rfind(',') + 1)));
            events.push_back(
                {Event::Write, *file, bytes.substr(0, static_cast<std::size_t>(count)), offset});
        } else if (call == "ftruncate" && file) {
            events.push_back({Event::Truncate, *file, "",
                              std::stoull(std::string(args.substr(args.rfind(',') + 1)))});
        } else if ((call == "fsync" || call == "fdatasync") && file) {
            events.push_back({Event::Sync, *file, "", 0});
        } else if (call == "syncfs") {
            events.push_back({Event::SyncAll, "", "", 0});
        } else if (call == "unlink" || call == "unlinkat") {
            events.push_back({Event::Unlink, unhex(between(args, '"', '"')), "", 0});
        } else if (call == "renameat2" || call == "renameat") {
            const std::string_view from = between(args, '"', '"');
            // The new name is the next string after the old one's closing quote.
            const std::size_t after = args.find(from) + from.size() + 1;
            events.push_back(
                {Event::Rename, unhex(from), unhex(between(args, '"', '"', after)), 0});
        }
    }
    return events;
}

// A write not yet durable, cut at page boundaries: each piece is kept or lost.
struct Piece {
    std::size_t event;
    std::size_t from;  // within the event's bytes
    std::size_t length;
};

// The files at the moment the power went, right before event `point`, with the
// pending pieces not in `kept` lost.
class Disk {
public:
    explicit Disk(const Files& start) : durable_(start) {}

    // Replays events [0, point); returns the pieces still pending then.
    std::vector<Piece> replay(const std::vector<Event>& events, std::size_t point) {
        events_ = &events;
        for (std::size_t i = 0; i < point; ++i) {
            const Event& e = events[i];
            switch (e.kind) {
                case Event::Create:
                case Event::Write:
                case Event::Truncate:
                case Event::Unlink: pending_[e.file].push_back(i); break;
                // A name change, kept in order as all metadata is: what the file
                // holds, durable or not, goes with it.
                case Event::Rename: rename(e.file, e.bytes); break;
                case Event::Sync: settle(e.file); break;
                case Event::SyncAll: {
                    std::vector<std::string> names;
                    for (const auto& [name, ops] : pending_) names.push_back(name);
                    for (const std::string& name : names) settle(name);
                    break;
                }
            }
        }
        std::vector<Piece> pieces;
        for (const auto& [name, ops] : pending_) {
            for (std::size_t i : ops) {
                const Event& e = events[i];
                if (e.kind != Event::Write) continue;
                std::size_t from = 0;
                while (from < e.bytes.size()) {
                    const std::uint64_t at = e.offset + from;
                    const std::size_t length = std::min<std::size_t>(
                        e.bytes.size() - from, PageSize - static_cast<std::size_t>(at % PageSize));
                    pieces.push_back({i, from, length});
                    from += length;
                }
            }
        }
        return pieces;
    }

    // The files as they read after the loss: durable content, then the pending
    // operations in order, metadata always, writes only where kept.
    Files state(const std::vector<Piece>& pieces, const std::vector<bool>& kept) const {
        std::set<std::pair<std::size_t, std::size_t>> keep;  // (event, from)
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (kept[p]) keep.insert({pieces[p].event, pieces[p].from});
        }
        Files files = durable_;
        for (const auto& [name, ops] : pending_) {
            for (std::size_t i : ops) apply(files, name, (*events_)[i], &keep, pieces, i);
        }
        return files;
    }

private:
    void rename(const std::string& from, const std::string& to) {
        if (auto found = durable_.find(from); found != durable_.end()) {
            durable_[to] = std::move(found->second);
            durable_.erase(found);
        }
        if (auto found = pending_.find(from); found != pending_.end()) {
            std::vector<std::size_t> ops = std::move(found->second);
            pending_.erase(found);
            pending_[to] = std::move(ops);
        }
    }

    void settle(const std::string& name) {
        auto found = pending_.find(name);
        if (found == pending_.end()) return;
        for (std::size_t i : found->second) apply(durable_, name, (*events_)[i], nullptr, {}, i);
        pending_.erase(found);
    }

    // Applies event `e` to the file now named `name` (its name may have changed since).
    static void apply(Files& files, const std::string& name, const Event& e,
                      const std::set<std::pair<std::size_t, std::size_t>>* keep,
                      const std::vector<Piece>& pieces, std::size_t index) {
        switch (e.kind) {
            case Event::Create: files.emplace(name, ""); break;
            case Event::Unlink: files.erase(name); break;
            case Event::Truncate: files[name].resize(e.offset, '\0'); break;
            case Event::Write: {
                std::string& content = files[name];
                for (const Piece& piece : pieces) {
                    if (piece.event != index || (keep && !keep->count({piece.event, piece.from})))
                        continue;
                    const std::size_t at = e.offset + piece.from;
                    if (content.size() < at + piece.length) content.resize(at + piece.length, '\0');
                    content.replace(at, piece.length, e.bytes, piece.from, piece.length);
                }
                if (!keep) {  // made durable whole
                    if (content.size() < e.offset + e.bytes.size())
                        content.resize(e.offset + e.bytes.size(), '\0');
                    content.replace(e.offset, e.bytes.size(), e.bytes);
                }
                break;
            }
            case Event::Sync:
            case Event::SyncAll:
            case Event::Rename: break;
        }
    }

    Files durable_;
    // Events since the last sync, by the name their file has now.
    std::map<std::string, std::vector<std::size_t>> pending_;
    const std::vector<Event>* events_ = nullptr;
};

// Which pending pieces survive: all, none, prefixes, and a few fixed-seed subsets.
std::vector<std::vector<bool>> survivals(std::size_t count, std::mt19937& random) {
    std::vector<std::vector<bool>> out;
    for (std::size_t prefix : {count, std::size_t(0), count / 4, count / 2, count * 3 / 4}) {
        std::vector<bool> kept(count, false);
        std::fill_n(kept.begin(), prefix, true);
        out.push_back(kept);
    }
    for (int subset = 0; subset < 3 && count > 1; ++subset) {
        std::vector<bool> kept(count);
        for (std::size_t i = 0; i < count; ++i) kept[i] = random() % 2 == 0;
        out.push_back(kept);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

struct Tally {
    std::atomic<int> points{0};
    std::atomic<int> states{0};
    std::atomic<int> lost{0};
    std::atomic<int> diverged{0};
    std::mutex mutex;
    std::vector<std::string> failures;
};

// How the upgrader is run: answered Y, or as a revert confirmed by --yes.
struct Command {
    std::vector<std::string> arguments;
    std::string input;
};
const Command Convert{{}, "Y"};
const Command Revert{{"--revert", "--yes"}, ""};

std::vector<std::string> upgrader(const Command& command, std::vector<std::string> prefix = {}) {
    prefix.push_back(UPGRADER_PATH);
    prefix.insert(prefix.end(), command.arguments.begin(), command.arguments.end());
    return prefix;
}

// Records one clean run (under `prefix`, which may limit it) and checks every
// power-loss state built from it.
void sweep(const char* name, const Command& command, const Files& original,
           const std::vector<std::string>& prefix, int leastBatches, Tally& tally) {
    TemporaryDirectory clean;
    writeFiles(clean.path(), original);
    const std::string trace = clean.path() + ".trace";
    std::vector<std::string> traced = {"strace",
                                       "-f",
                                       "-y",
                                       "-xx",
                                       "-s",
                                       "4194304",
                                       "-o",
                                       trace,
                                       "-e",
                                       "trace=openat,pwrite64,pwritev,ftruncate,fsync,fdatasync,"
                                       "syncfs,unlink,unlinkat,renameat,renameat2"};
    traced.insert(traced.end(), prefix.begin(), prefix.end());
    ASSERT_EQ(runWithoutTerminal(upgrader(command, traced), clean.path(), command.input),
              (ExitResult{true, 0}));
    // The same limits, but not traced: what the run makes of the set.
    TemporaryDirectory reference;
    writeFiles(reference.path(), original);
    std::vector<std::string> limited = prefix;
    ASSERT_EQ(runWithoutTerminal(upgrader(command, limited), reference.path(), command.input),
              (ExitResult{true, 0}));
    const Files converted = snapshot(reference.path());
    ASSERT_TRUE(snapshot(clean.path()) == converted) << name << ": the traced run differs";
    const std::vector<Event> events = parseTrace(readFile(trace), clean.path());
    std::filesystem::remove(trace);
    ASSERT_GT(events.size(), 20u) << name << ": the trace found too few calls";
    // Each batch's records are one write to the journal in its place.
    const auto batches = std::count_if(events.begin(), events.end(), [](const Event& e) {
        return e.kind == Event::Write && e.file == "TVUPGRAD.JNL";
    });
    ASSERT_GE(batches, leastBatches) << name << ": too few batches";

    // Every sync, create, truncate and unlink, every seventh write, and the end.
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != Event::Write || i % 7 == 0) points.push_back(i);
    }
    points.push_back(events.size());

    std::atomic<std::size_t> next{0};
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (std::size_t n = next++; n < points.size(); n = next++) {
            Disk disk(original);
            const std::vector<Piece> pieces = disk.replay(events, points[n]);
            ++tally.points;
            for (const std::vector<bool>& kept : survivals(pieces.size(), random)) {
                ++tally.states;
                TemporaryDirectory directory;
                writeFiles(directory.path(), disk.state(pieces, kept));
                const std::string what =
                    std::string(name) + ": power lost before call " + std::to_string(points[n]) +
                    " of " + std::to_string(events.size()) + ", " +
                    std::to_string(std::count(kept.begin(), kept.end(), true)) + " of " +
                    std::to_string(pieces.size()) + " pages kept";
                const Files state = snapshot(directory.path());
                const std::string out = directory.path() + ".out";
                const ExitResult rerun =
                    runWithoutTerminal(upgrader(command), directory.path(), command.input, out);
                const Files after = snapshot(directory.path());
                if (rerun != ExitResult{true, 0} || after != converted) {
                    ++tally.lost;
                    std::string detail = " (" + readFile(out) + ";";
                    for (const auto& [file, bytes] : state) {
                        detail += " " + file + " " + std::to_string(bytes.size());
                        if (!after.count(file) ||
                            after.at(file) != (converted.count(file) ? converted.at(file) : ""))
                            detail += "*";
                    }
                    std::lock_guard lock(tally.mutex);
                    tally.failures.push_back(what + ": the rerun did not end as a clean run" +
                                             detail + ")");
                    std::filesystem::remove(out);
                    continue;
                }
                std::filesystem::remove(out);
                if (runWithoutTerminal(upgrader(command), directory.path(), command.input) !=
                        ExitResult{true, 0} ||
                    snapshot(directory.path()) != converted) {
                    ++tally.diverged;
                    std::lock_guard lock(tally.mutex);
                    tally.failures.push_back(what + ": a further run changed something");
                }
            }
        }
    };
    const int statesBefore = tally.states;
    std::vector<std::thread> workers;
    const unsigned threads = std::max(2u, std::min(12u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(worker, 1000 + t);
    for (std::thread& t : workers) t.join();
    std::cout << "power loss (" << name << "): " << points.size() << " points, "
              << tally.states - statesBefore << " states\n";
}

TEST(PowerLoss, EveryStateRerunsToOneCleanRun) {
    // Two entry files, the second short, and a longer totals-and-colours file
    // left by something else: every kind of rewrite, in one batch.
    const Files oneBatch = {{"TVTOTDAT.DAT", totalsFile(120)},
                            {"TVTOTCLR.DAT", std::string(30, 'C')},
                            {"TV1.DAT", entryFile152(1, 100)},
                            {"TV2.DAT", entryFile152(2, 20)}};
    // The same set where the journal may not grow past one entry file's bytes
    // (a file-size limit): a batch for each file, so slots are written between.
    Tally tally;
    sweep("one batch", Convert, oneBatch, {}, 1, tally);
    sweep("a batch a file", Convert, dataSet152(250), {"prlimit", "--fsize=24000", "--"}, 3, tally);
    // A revert that writes TVTOTDAT.DAT (release 2.0 holds more entries), cuts
    // TV1.DAT to its records, leaves what lies past TV2.DAT's, and removes
    // TVTOTCLR.DAT last.
    const Files converted = {{"TVTOTDAT.DAT", totalsFile(110)},
                             {"TVTOTCLR.DAT", totalsColorsFile(120)},
                             {"TV1.DAT", entryFile20(1, 100)},
                             {"TV2.DAT", entryFile20(2, 20) + std::string(50, 'T')}};
    sweep("a revert", Revert, converted, {}, 1, tally);
    std::cout << "power loss: " << tally.points << " points, " << tally.states << " states, "
              << tally.lost << " runs lost data, " << tally.diverged
              << " reruns did not converge\n";
    RecordProperty("states", tally.states.load());
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.diverged, 0);
    for (std::size_t i = 0; i < std::min<std::size_t>(tally.failures.size(), 20); ++i) {
        ADD_FAILURE() << tally.failures[i];
    }
}

}  // namespace
