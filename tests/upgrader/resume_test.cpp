// What the next run makes of an interrupted one when the directory or the
// journal changed in between: the files are checked against what the journal
// recorded of each, never taken on its word. Every case either ends exactly as
// one clean run or is refused with every file and the journal as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;
namespace fs = std::filesystem;

// A batch for each file: the journal may not grow past one entry file's bytes.
const std::vector<std::string> BatchAFile = {"prlimit", "--fsize=24000", "--"};

// Killed at the `when`th pwrite64 of a run under `limits`.
void killAt(const std::string& directory, int when, std::vector<std::string> limits = {}) {
    std::vector<std::string> prefix = killedAtWrite(when);
    prefix.insert(prefix.end(), limits.begin(), limits.end());
    const RunResult killed = upgrade(directory, prefix);
    ASSERT_FALSE(killed.exit.exited) << "not killed: " << killed.diagnostic;
    ASSERT_TRUE(harness::fileExists(directory + "/" + Journal));
}

void restoreByCopy(const std::string& directory, const Files& backup) {
    for (const auto& [name, bytes] : backup) writeFile(directory + "/" + name, bytes);
}

void restoreByRename(const std::string& directory, const Files& backup) {
    for (const auto& [name, bytes] : backup) {
        writeFile(directory + "/" + name + ".restore", bytes);
        fs::rename(directory + "/" + name + ".restore", directory + "/" + name);
    }
}

TEST(Resume, AfterARestoreOrARemovalEndsAsOneCleanRun) {
    struct Case {
        const char* name;
        std::vector<std::string> limits;
        int killAt;  // the pwrite64: 150 is in TV2.DAT's rewrite, 3 batches in when a batch a file
        std::function<void(const std::string&, const Files&)> change;
    };
    const std::vector<Case> cases = {
        {"RestoredByCopy", {}, 150, restoreByCopy},
        {"RestoredByRename", {}, 150, restoreByRename},
        {"RestoredByCopyBetweenBatches", BatchAFile, 150, restoreByCopy},
        {"RestoredByRenameBetweenBatches", BatchAFile, 150, restoreByRename},
        {"ADoneFileRestored", BatchAFile, 150,
         [](const std::string& d, const Files& backup) {
             restoreByRename(d, {{"TV1.DAT", backup.at("TV1.DAT")}});
         }},
        {"TVTOTCLRRemoved",
         {},
         150,
         [](const std::string& d, const Files&) { fs::remove(d + "/TVTOTCLR.DAT"); }},
        {"TVTOTCLRRemovedBetweenBatches", BatchAFile, 150,
         [](const std::string& d, const Files&) { fs::remove(d + "/TVTOTCLR.DAT"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        const Files backup = snapshot(directory.path());
        killAt(directory.path(), c.killAt, c.limits);
        c.change(directory.path(), backup);
        const RunResult rerun = upgrade(directory.path());
        EXPECT_EQ(rerun.exit, Success) << rerun.diagnostic;
        EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
    }
}

TEST(Resume, AFileChangedOtherwiseIsRefusedAndNamed) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        std::string diagnostic;
    };
    const std::vector<Case> cases = {
        {"AnUntouchedFileEdited",
         [](const std::string& d) {
             std::string tv3 = readFile(d + "/TV3.DAT");
             tv3.replace(0, 6, "EDITED");
             writeFile(d + "/TV3.DAT", tv3);
         },
         "upgrader: TV3.DAT: neither as the interrupted run found it nor as it leaves it "
         "(Bad file mode at 1A2F:0818)"},
        {"AConvertedFileRemoved", [](const std::string& d) { fs::remove(d + "/TV1.DAT"); },
         "upgrader: TV1.DAT: No such file or directory (File not found at 1A2F:0124)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        killAt(directory.path(), 150, BatchAFile);
        c.change(directory.path());
        const Files before = snapshot(directory.path());
        const RunResult rerun = upgrade(directory.path());
        EXPECT_EQ(rerun.exit, Failed);
        EXPECT_EQ(rerun.diagnostic, c.diagnostic);
        EXPECT_TRUE(snapshot(directory.path()) == before);
    }
}

// Another program writes a file after the run looked at it and before its
// rewrite: the rewrite, made from what the run found, is not written over it.
TEST(Resume, AFileEditedOrReplacedDuringTheRunIsNotWrittenOver) {
    struct Case {
        const char* change;
        std::vector<std::string> slowStep;  // a second's wait, as TV3.DAT's rewrite comes
        bool replaced;                      // another file put in its name, not edited in place
    };
    const Case cases[] = {
        // The first read of its rewrite waits: it is edited in place meanwhile.
        {"edited", injected("pread64", "delay_enter=1000000", 2, {"TV3.DAT"}), false},
        // TV2.DAT's last write waits: another file is renamed over it meanwhile.
        {"replaced", injected("pwrite64", "delay_exit=1000000", 100, {"TV2.DAT"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        RunResult run;
        std::thread slow([&] { run = upgrade(directory.path(), c.slowStep); });
        // TV2.DAT rewritten: TV3.DAT's rewrite is the run's next step.
        ASSERT_TRUE(waitFor(
            [&] { return std::filesystem::file_size(directory.file("TV2.DAT")) == 21000; }));
        std::string edited = entryFile152(3, 50);
        edited.replace(0, 6, "EDITED");
        if (c.replaced) {
            writeFile(directory.file("TV3.NEW"), edited);
            std::filesystem::rename(directory.file("TV3.NEW"), directory.file("TV3.DAT"));
        } else {
            writeFile(directory.file("TV3.DAT"), edited);
        }
        slow.join();
        EXPECT_EQ(run.exit, Failed);
        EXPECT_TRUE(
            run.diagnostic.ends_with("upgrader: TV3.DAT: changed while the upgrader was "
                                     "working (Bad file mode at 1A2F:0818)"))
            << run.diagnostic;
        EXPECT_EQ(readFile(directory.file("TV3.DAT")), edited);
        EXPECT_TRUE(harness::fileExists(directory.file(Journal)));
    }
}

// Damage that no power loss makes: bytes flipped and the file cut short, over a
// real journal of a run killed in its third batch. Each rerun either ends as
// one clean run, or is refused with every file and the journal as they were.
TEST(Resume, ADamagedJournalIsAppliedExactlyOrRefusedWithNothingChanged) {
    TemporaryDirectory killed;
    writeDataSet(killed.path(), 250);
    killAt(killed.path(), 150, BatchAFile);
    const Files left = snapshot(killed.path());
    const std::string journal = left.at(Journal);
    const std::size_t manifest = journal_reader::manifestSize(4);
    ASSERT_GT(journal.size(), manifest + 20000);

    struct Damage {
        std::string name;
        std::string journal;
    };
    std::vector<Damage> damages;
    for (std::size_t at = 0; at < manifest + 64; ++at) {
        std::string flipped = journal;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        damages.push_back({"byte " + std::to_string(at) + " flipped", flipped});
    }
    for (std::size_t at = manifest + 64; at < journal.size(); at += 331) {
        std::string flipped = journal;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        damages.push_back({"byte " + std::to_string(at) + " flipped", flipped});
    }
    for (std::size_t length :
         {std::size_t(0), std::size_t(1), std::size_t(40), manifest - 1, manifest, manifest + 1,
          std::size_t(1024), std::size_t(22687), journal.size() - 1}) {
        damages.push_back({"cut to " + std::to_string(length), journal.substr(0, length)});
    }

    const Files clean = dataSet20(250);
    std::atomic<std::size_t> next{0};
    std::atomic<int> applied{0};
    std::atomic<int> refused{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    auto worker = [&] {
        for (std::size_t i = next++; i < damages.size(); i = next++) {
            TemporaryDirectory directory;
            Files given = left;
            given[Journal] = damages[i].journal;
            writeFiles(directory.path(), given);
            const RunResult rerun = upgrade(directory.path());
            const Files after = snapshot(directory.path());
            if (rerun.exit == Success && after == clean) {
                ++applied;
            } else if (rerun.exit == Failed && after == given) {
                ++refused;
            } else {
                std::lock_guard lock(mutex);
                failures.push_back(damages[i].name + ": " + rerun.report + " / " +
                                   rerun.diagnostic);
            }
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(2u, std::min(12u, std::thread::hardware_concurrency())); ++t)
        workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    std::cout << "damaged journal: " << damages.size() << " cases, " << applied << " applied, "
              << refused << " refused\n";
    EXPECT_EQ(failures.size(), 0u);
    for (std::size_t i = 0; i < std::min<std::size_t>(failures.size(), 20); ++i)
        ADD_FAILURE() << failures[i];
}

// A failure at any write or sync of the journal leaves either the directory as
// it was (or converted) or a journal that the next run finishes: never a TVTOTCLR.DAT of the
// run without a journal. The last file holds records past the total, so that a
// set left half done without a journal could not be told from a mixed one.
TEST(Resume, AnIOErrorAtEachJournalWriteAndSyncIsFinishedByTheNextRun) {
    Files original = dataSet152(250);
    original["TV3.DAT"] = entryFile152(3, 100);
    Files clean = dataSet20(250);
    clean["TV3.DAT"] = entryFile20(3, 50) + entryFile152(3, 100).substr(50 * 210);
    struct Fault {
        std::string call;
        int when;
    };
    std::vector<Fault> faults;
    // The journal's manifest is one pwrite64, each batch's saved bytes one pwritev.
    faults.push_back({"pwrite64", 1});
    faults.push_back({"pwritev", 1});
    for (int when = 1; when <= 2; ++when) {
        faults.push_back({"fsync", when});
        faults.push_back({"syncfs", when});
    }
    faults.push_back({"renameat2", 1});
    faults.push_back({"unlinkat", 1});
    for (const Fault& fault : faults) {
        const std::string name = fault.call + " when=" + std::to_string(fault.when);
        SCOPED_TRACE(name);
        TemporaryDirectory directory;
        writeFiles(directory.path(), original);
        const RunResult failed = upgrade(
            directory.path(),
            injected(fault.call, "error=EIO", fault.when,
                     {directory.file(Journal), directory.file("TVUPGRAD.NEW"), directory.path()}));
        EXPECT_EQ(failed.exit, Failed) << failed.diagnostic;
        Files now = snapshot(directory.path());
        // Without a journal: as it was, or converted (the journal went, its
        // removal not yet on the disk).
        if (!now.count(Journal)) {
            EXPECT_TRUE(now == original || now == clean)
                << "no journal, and the set is neither as it was nor converted";
        }
        const RunResult rerun = upgrade(directory.path());
        EXPECT_EQ(rerun.exit, Success) << rerun.diagnostic;
        EXPECT_TRUE(snapshot(directory.path()) == clean);
    }
}

}  // namespace
