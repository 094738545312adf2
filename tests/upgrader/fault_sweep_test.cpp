// Stops the upgrader at every system call that changes a file, in turn, by a
// kill, a full disk and an I/O error injected there with strace; then checks
// that no original byte is lost and that a rerun ends exactly as one
// uninterrupted run. Prints the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"

namespace {

using harness::readFile;
using harness::runWithoutTerminal;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;

constexpr const char* Journal = "TVUPGRAD.JNL";
// The calls through which the upgrader changes files, or makes changes durable.
const std::vector<std::string> ChangingCalls = {"openat",  "flock",     "fcntl",    "pwrite64",
                                                "pwritev", "ftruncate", "fsync",    "fdatasync",
                                                "syncfs",  "unlink",    "unlinkat", "renameat2"};
const std::vector<std::string> Faults = {"signal=KILL", "error=ENOSPC", "error=EIO"};

// Two entry files, the second short, and a longer totals-and-colours file left
// by something else, so that every kind of rewrite is journalled.
Files originalData() {
    return {{"TVTOTDAT.DAT", totalsFile(120)},
            {"TVTOTCLR.DAT", std::string(30, 'C')},
            {"TV1.DAT", entryFile152(1, 100)},
            {"TV2.DAT", entryFile152(2, 20)}};
}

void lay(const TemporaryDirectory& directory, const Files& files) {
    writeFiles(directory.path(), files);
}

Files snapshot(const TemporaryDirectory& directory) { return dataset::snapshot(directory.path()); }

std::vector<std::string> upgrader(std::vector<std::string> prefix = {}) {
    prefix.push_back(UPGRADER_PATH);
    return prefix;
}

// How often the upgrader makes each call in a run of its own.
std::map<std::string, int> callCounts() {
    TemporaryDirectory directory;
    lay(directory, originalData());
    std::string calls;
    for (const std::string& call : ChangingCalls) calls += (calls.empty() ? "" : ",") + call;
    const std::string trace = directory.file("trace");
    runWithoutTerminal(upgrader({"strace", "-f", "-e", "trace=" + calls, "-o", trace}),
                       directory.path(), "Y");
    std::map<std::string, int> counts;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        for (const std::string& call : ChangingCalls) {
            if (line.find(" " + call + "(") != std::string::npos) ++counts[call];
        }
    }
    return counts;
}

// Each data file whole old, whole new, or put back as it was from a record of
// the journal that checks out against its manifest.
bool nothingLost(const Files& now, const Files& original, const Files& converted) {
    const std::string journal = now.count(Journal) ? now.at(Journal) : "";
    for (const auto& [name, before] : original) {
        const std::string current = now.count(name) ? now.at(name) : "";
        if (current == before || current == converted.at(name)) continue;
        bool restorable = false;
        for (int index = 0; index < 3 && !restorable; ++index) {
            restorable = journal_reader::fileName(index) == name &&
                         journal_reader::restore(journal, current, index) == before;
        }
        if (!restorable) return false;
    }
    return true;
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

TEST(FaultSweep, NoDataLostAndEveryRerunConverges) {
    TemporaryDirectory clean;
    lay(clean, originalData());
    ASSERT_EQ(runWithoutTerminal(upgrader(), clean.path(), "Y"), (harness::ExitResult{true, 0}));
    const Files converted = snapshot(clean);
    const Files original = originalData();

    struct Injection {
        std::string call;
        int when;
        std::string fault;
    };
    std::vector<Injection> injections;
    for (const auto& [call, count] : callCounts()) {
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
            lay(directory, original);
            runWithoutTerminal(upgrader({"strace", "-f", "-o", "/dev/null", "-e",
                                         "trace=" + injection.call, "-e", "inject=" + name}),
                               directory.path(), "Y");
            ++tally.faults;
            if (!nothingLost(snapshot(directory), original, converted)) {
                ++tally.lost;
                tally.fail("lost data after " + name);
            }
            const harness::ExitResult rerun = runWithoutTerminal(upgrader(), directory.path(), "Y");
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

    std::cout << "fault sweep: " << tally.faults << " faults injected, " << tally.lost
              << " runs lost data, " << tally.diverged << " reruns did not converge\n";
    RecordProperty("faults", tally.faults.load());
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.diverged, 0);
    for (std::size_t i = 0; i < std::min<std::size_t>(tally.failures.size(), 20); ++i) {
        ADD_FAILURE() << tally.failures[i];
    }
}

}  // namespace
