// Stops the upgrader at every system call that changes a file, in turn, by a
// kill, a full disk and an I/O error injected there with strace; then checks
// that no original byte is lost and that a rerun ends exactly as one
// uninterrupted run. The same for a revert. Prints the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::readFile;
using harness::runWithoutTerminal;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using upgrade_run::Journal;

// The calls through which the upgrader changes files, or makes changes durable.
const std::vector<std::string> ChangingCalls = {
    "openat",    "flock",  "fcntl",  "pwrite64", "pwritev",  "ftruncate", "fsync",
    "fdatasync", "syncfs", "unlink", "unlinkat", "renameat", "renameat2"};
const std::vector<std::string> Faults = {"signal=KILL", "error=ENOSPC", "error=EIO"};

// One kind of run swept: the data it starts from, and how it is run.
struct SweptRun {
    const char* name;
    Files original;
    std::vector<std::string> arguments;  // after the program's name
    std::string input;
    // The file of each journal index.
    std::string (*fileName)(int index);
};

// As a test's name and its parameter print.
void PrintTo(const SweptRun& run, std::ostream* out) { *out << run.name; }

// Two entry files, the second short, and a longer totals-and-colours file left
// by something else, so that every kind of rewrite is journalled.
SweptRun conversion() {
    return {"conversion",
            {{"TVTOTDAT.DAT", totalsFile(120)},
             {"TVTOTCLR.DAT", std::string(30, 'C')},
             {"TV1.DAT", entryFile152(1, 100)},
             {"TV2.DAT", entryFile152(2, 20)}},
            {},
            "Y",
            journal_reader::fileName};
}

// Release 2.0's data with more entries than TVTOTDAT.DAT's total, so that it
// is rewritten too; TV1.DAT exactly its records long, so that it is cut, and
// TV2.DAT longer, so that it is not.
SweptRun revert() {
    return {"revert",
            {{"TVTOTDAT.DAT", totalsFile(110)},
             {"TVTOTCLR.DAT", totalsColorsFile(120)},
             {"TV1.DAT", entryFile20(1, 100)},
             {"TV2.DAT", entryFile20(2, 20) + std::string(50, 'T')}},
            {"--revert", "--yes"},
            "",
            [](int index) {
                return index == 0 ? std::string("TVTOTDAT.DAT") : journal_reader::fileName(index);
            }};
}

void lay(const TemporaryDirectory& directory, const Files& files) {
    writeFiles(directory.path(), files);
}

Files snapshot(const TemporaryDirectory& directory) { return dataset::snapshot(directory.path()); }

std::vector<std::string> upgrader(const SweptRun& run, std::vector<std::string> prefix = {}) {
    prefix.push_back(UPGRADER_PATH);
    prefix.insert(prefix.end(), run.arguments.begin(), run.arguments.end());
    return prefix;
}

// How often the upgrader makes each call in a run of its own.
std::map<std::string, int> callCounts(const SweptRun& run) {
    TemporaryDirectory directory;
    lay(directory, run.original);
    std::string calls;
    for (const std::string& call : ChangingCalls) calls += (calls.empty() ? "" : ",") + call;
    const std::string trace = directory.file("trace");
    runWithoutTerminal(upgrader(run, {"strace", "-f", "-e", "trace=" + calls, "-o", trace}),
                       directory.path(), run.input);
    std::map<std::string, int> counts;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        for (const std::string& call : ChangingCalls) {
            if (line.find(" " + call + "(") != std::string::npos) ++counts[call];
        }
    }
    return counts;
}

// The journal's rule a state breaks, or nothing where it keeps them all: each
// file as found, as rewritten, or put back by a record of the journal (J1); a
// file the run removes gone only once every other file is rewritten (J6).
std::string brokenRule(const SweptRun& run, const Files& now, const Files& converted) {
    const std::string journal = now.count(Journal) ? now.at(Journal) : "";
    const auto at = [](const Files& files, const std::string& name) {
        return files.count(name) ? files.at(name) : std::string();
    };
    for (const auto& [name, before] : run.original) {
        const std::string current = at(now, name);
        if (!converted.count(name) && !now.count(name)) {
            for (const auto& [other, bytes] : converted) {
                if (at(now, other) != bytes)
                    return "J6: " + name + " gone while " + other + " is not yet rewritten";
            }
            continue;
        }
        if (current == before || current == at(converted, name)) continue;
        bool restorable = false;
        for (int index = 0; index < 3 && !restorable; ++index) {
            restorable = run.fileName(index) == name &&
                         journal_reader::restore(journal, current, index) == before;
        }
        if (!restorable)
            return "J1: " + name +
                   " is neither as found nor as rewritten, and no record of the journal puts it "
                   "back";
    }
    return "";
}

struct Tally {
    std::atomic<int> faults{0};
    std::atomic<int> lost{0};
    std::atomic<int> diverged{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    void fail(std::string what) {
        std::lock_guard lock(mutex);
        failures.push_back(std::move(what));
    }
};

class FaultSweep : public testing::TestWithParam<SweptRun> {};

TEST_P(FaultSweep, NoDataLostAndEveryRerunConverges) {
    const SweptRun& run = GetParam();
    TemporaryDirectory clean;
    lay(clean, run.original);
    ASSERT_EQ(runWithoutTerminal(upgrader(run), clean.path(), run.input),
              (harness::ExitResult{true, 0}));
    const Files converted = snapshot(clean);

    struct Injection {
        std::string call;
        int when;
        std::string fault;
    };
    std::vector<Injection> injections;
    for (const auto& [call, count] : callCounts(run)) {
        for (int when = 1; when <= count; ++when) {
            for (const std::string& fault : Faults) injections.push_back({call, when, fault});
        }
    }
    ASSERT_GT(injections.size(), 300u) << "the trace found too few calls";

    Tally tally;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < injections.size(); i = next++) {
            const Injection& injection = injections[i];
            const std::string name =
                injection.call + ":" + injection.fault + ":when=" + std::to_string(injection.when);
            TemporaryDirectory directory;
            lay(directory, run.original);
            runWithoutTerminal(upgrader(run, {"strace", "-f", "-o", "/dev/null", "-e",
                                              "trace=" + injection.call, "-e", "inject=" + name}),
                               directory.path(), run.input);
            ++tally.faults;
            if (const std::string broken = brokenRule(run, snapshot(directory), converted);
                !broken.empty()) {
                ++tally.lost;
                tally.fail("lost data after " + name + ", breaking " + broken);
            }
            const harness::ExitResult rerun =
                runWithoutTerminal(upgrader(run), directory.path(), run.input);
            if (rerun != harness::ExitResult{true, 0} || snapshot(directory) != converted) {
                ++tally.diverged;
                tally.fail("rerun did not converge after " + name);
            }
        }
    };
    std::vector<std::thread> workers;
    const unsigned threads = std::max(2u, std::min(12u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();

    std::cout << "fault sweep (" << run.name << "): " << tally.faults << " faults injected, "
              << tally.lost << " runs lost data, " << tally.diverged
              << " reruns did not converge\n";
    RecordProperty("faults", tally.faults.load());
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.diverged, 0);
    for (std::size_t i = 0; i < std::min<std::size_t>(tally.failures.size(), 20); ++i) {
        ADD_FAILURE() << tally.failures[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, testing::Values(conversion(), revert()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
