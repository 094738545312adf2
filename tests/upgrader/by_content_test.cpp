// Each entry file is known by its own bytes, whatever names stand beside it:
// TVTOTCLR.DAT is derived data and no evidence, and a directory without a
// journal holds no saved bytes. Every scenario ends as one clean run would
// leave it, byte for byte, or is refused with every file unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;

// Field 7 of record `record` (from 1) of a release 2.0 entry file, replaced.
void setField7(std::string& file, int record, const std::string& field7) {
    file.replace(static_cast<std::size_t>(record - 1) * 210 + 114, 8, field7);
}

// A release 1.52 entry file whose records are blanks but for every tenth.
std::string mostlyBlank152(int file, int records) {
    std::string out;
    for (int record = 1; record <= records; ++record) {
        out += record % 10 == 3 ? record152(sampleEntry(file, record)) : std::string(206, ' ');
    }
    return out;
}
std::string mostlyBlank20(int file, int records) {
    std::string out;
    for (int record = 1; record <= records; ++record) {
        out += record % 10 == 3 ? record20(sampleEntry(file, record)) : std::string(210, ' ');
    }
    return out;
}

// Entry 1 of TV2.DAT with fields 7 and 8 blank.
Entry blank78() {
    Entry entry = sampleEntry(2, 1);
    entry[6] = "    ";
    entry[7] = "     ";
    return entry;
}

struct Scenario {
    const char* name;
    std::function<void(const TemporaryDirectory&)> lay;
    // What the run leaves; nothing for a refusal, which must change no file.
    std::optional<Files> expected;
    // For a refusal: what its line on standard error must name.
    std::string names = {};
};

void check(const Scenario& s) {
    TemporaryDirectory directory;
    s.lay(directory);
    const Files before = snapshot(directory.path());
    const RunResult run = upgrade(directory.path());
    const Files after = snapshot(directory.path());
    if (s.expected) {
        EXPECT_EQ(run.exit, Success) << s.name << ": " << run.report << " " << run.diagnostic;
        for (const auto& [name, bytes] : *s.expected) {
            EXPECT_EQ(difference(after.count(name) ? after.at(name) : "(missing)", bytes), "")
                << s.name << " " << name;
        }
        EXPECT_EQ(after.size(), s.expected->size()) << s.name;
    } else {
        EXPECT_EQ(run.exit, Failed) << s.name;
        EXPECT_TRUE(after == before) << s.name << ": a refused run changed a file";
        EXPECT_NE(run.diagnostic.find(s.names), std::string::npos)
            << s.name << ": " << run.diagnostic;
        // --status tells the same refusal, and the same reason.
        const StatusOutcome told = status(directory.path());
        EXPECT_EQ(told.exit, (ExitResult{true, 4})) << s.name << ": " << told.text;
        EXPECT_NE(told.text.find(s.names), std::string::npos) << s.name << ": " << told.text;
    }
}

Files without(Files files, const std::string& name) {
    files.erase(name);
    return files;
}

TEST(ByContent, EachFileIsTakenForWhatItsBytesShow) {
    const std::string tv1With103 = entryFile152(1, 103);
    const std::string tv3With60 = entryFile152(3, 60);
    Files edited = dataSet20(250);
    setField7(edited["TV1.DAT"], 5, "1234-567");
    setField7(edited["TV1.DAT"], 40, "ABCDEFGH");
    setField7(edited["TV2.DAT"], 7, "9       ");
    Files pastTotal = dataSet20(250);
    pastTotal["TV3.DAT"] += record20(sampleEntry(3, 51));
    Files blank152{{"TVTOTDAT.DAT", totalsFile(250)}};
    Files blank20{{"TVTOTDAT.DAT", totalsFile(250)}, {"TVTOTCLR.DAT", totalsColorsFile(250)}};
    for (int file = 1; file <= 3; ++file) {
        blank152[entryFileName(file)] = mostlyBlank152(file, fileRecords(250, file));
        blank20[entryFileName(file)] = mostlyBlank20(file, fileRecords(250, file));
    }

    const std::vector<Scenario> scenarios = {
        {"ConvertedThenTheColoursFileRemoved",
         [](const auto& d) { writeFiles(d.path(), without(dataSet20(250), "TVTOTCLR.DAT")); },
         dataSet20(250)},
        {"AStrayColoursFileBesideStaleRecordsPastTheLast",
         [&](const auto& d) {
             writeFiles(d.path(), {{"TVTOTDAT.DAT", totalsFile(100)},
                                   {"TVTOTCLR.DAT", totalsColorsFile(99) + "TAIL"},
                                   {"TV1.DAT", tv1With103}});
         },
         Files{{"TVTOTDAT.DAT", totalsFile(100)},
               {"TVTOTCLR.DAT", totalsColorsFile(100) + "TAIL"},
               {"TV1.DAT", entryFile20(1, 100) + tv1With103.substr(21000)}}},
        {"ALastFileOfSixtyRecordsWhereFiftyAreCalledFor",
         [&](const auto& d) {
             writeDataSet(d.path(), 250);
             writeFile(d.file("TV3.DAT"), tv3With60);
             writeFile(d.file("TVTOTCLR.DAT"), totalsColorsFile(250));
         },
         [&] {
             Files expected = dataSet20(250);
             expected["TV3.DAT"] = entryFile20(3, 50) + tv3With60.substr(10500);
             return expected;
         }()},
        {"AConvertedSetWithOneFileRestoredFromTheBackup",
         [](const auto& d) {
             writeFiles(d.path(), dataSet20(250));
             writeFile(d.file("TV2.DAT"), entryFile152(2, 100));
         },
         dataSet20(250)},
        {"Release20EditsOfField7ThenTheColoursFileRemoved",
         [&](const auto& d) { writeFiles(d.path(), without(edited, "TVTOTCLR.DAT")); },
         [&] {
             Files expected = edited;
             expected["TVTOTCLR.DAT"] = totalsColorsFile(250);
             return expected;
         }()},
        {"EntriesPastTheTotalInTheLastFileThenTheColoursFileRemoved",
         [&](const auto& d) { writeFiles(d.path(), without(pastTotal, "TVTOTCLR.DAT")); },
         std::nullopt, "TV3.DAT"},
        {"AnEntryFilePastTheTotalThenTheColoursFileRemoved",
         [](const auto& d) {
             writeFiles(d.path(), without(dataSet20(250), "TVTOTCLR.DAT"));
             writeFile(d.file("TV4.DAT"), entryFile20(4, 1));
         },
         std::nullopt, "TV4.DAT"},
        {"KilledInsideTV1ThenTheJournalRemoved",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             upgrade(d.path(), killedAtWrite(30));
             std::filesystem::remove(d.file(Journal));
         },
         std::nullopt, "TV1.DAT"},
        // One live record whose fields 7 and 8 are blank, and a stale one past it:
        // blank where release 2.0's field 7 stands, and long enough for either
        // release. Its other fields stand where release 1.52 has them.
        {"ALastFileBlankWhereRelease20sField7Stands",
         [](const auto& d) {
             writeFiles(d.path(),
                        {{"TVTOTDAT.DAT", totalsFile(101)},
                         {"TV1.DAT", entryFile152(1, 100)},
                         {"TV2.DAT", record152(blank78()) + record152(sampleEntry(2, 2))}});
         },
         Files{{"TVTOTDAT.DAT", totalsFile(101)},
               {"TVTOTCLR.DAT", totalsColorsFile(101)},
               {"TV1.DAT", entryFile20(1, 100)},
               {"TV2.DAT", record20(blank78()) + record152(sampleEntry(2, 2)).substr(4)}}},
        {"AMostlyBlankSet", [&](const auto& d) { writeFiles(d.path(), blank152); }, blank20},
        {"AMostlyBlankSetConvertedThenTheColoursFileRemoved",
         [&](const auto& d) { writeFiles(d.path(), without(blank20, "TVTOTCLR.DAT")); }, blank20},
    };
    for (const Scenario& s : scenarios) check(s);
}

}  // namespace
