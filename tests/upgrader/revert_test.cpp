// upgrader --revert: converted data back into release 1.52's layout, exact
// where nothing would be lost and refused with the reason where something
// would; confirmed at the terminal on one line, or by --yes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace dataset;
using namespace upgrade_run;

const ExitResult NotConfirmed{true, 3};

// Field 7 of a record: at byte 114 in both releases, 8 bytes in 2.0, 4 in 1.52.
void setField7(std::string& file, int record, std::size_t recordLength, const std::string& field7) {
    file.replace(static_cast<std::size_t>(record - 1) * recordLength + 114, field7.size(), field7);
}

// Sets of one file, three files and the largest, each file exactly its records long.
TEST(Revert, ConvertThenRevertGivesTheOriginalFilesBackByteForByte) {
    for (const int total : {40, 250, 32767}) {
        TemporaryDirectory directory;
        writeDataSet(directory.path(), total);
        ASSERT_EQ(upgrade(directory.path()).exit, Success) << total;
        ASSERT_TRUE(snapshot(directory.path()) == dataSet20(total)) << total;

        const StatusOutcome reverted = revert(directory.path());
        EXPECT_EQ(reverted.exit, Success) << total << ": " << reverted.text;
        EXPECT_EQ(reverted.text, "") << total << ": a script's revert says nothing";
        const Files back = snapshot(directory.path());
        EXPECT_TRUE(back == dataSet152(total)) << total;
        for (const auto& [name, bytes] : dataSet152(total)) {
            EXPECT_EQ(difference(back.count(name) ? back.at(name) : "", bytes), "")
                << total << " " << name;
        }
        // And the other way: converting the reverted set gives release 2.0's files again.
        ASSERT_EQ(upgrade(directory.path()).exit, Success) << total;
        EXPECT_TRUE(snapshot(directory.path()) == dataSet20(total)) << total;
    }
}

// Release 2.0's edits within the mark's shape come back: other digits in field
// 7, other fields changed, entries added under a higher total, other texts. Only
// the colours go.
TEST(Revert, KeepsWhatReleaseTwoChanged) {
    const std::string texts = std::string("NEWCOSTORE", 10) + "\xb0";
    Files edited = dataSet20(250);
    setField7(edited["TV1.DAT"], 5, 210, "98-76   ");
    edited["TV2.DAT"].replace(8 * 210, 30, std::string("CHANGED IN 2.0").append(16, ' '));
    for (int record = 51; record <= 60; ++record) {
        edited["TV3.DAT"] += record20(sampleEntry(3, record));
    }
    edited["TVTOTCLR.DAT"] = int16(260) + "  " + texts + int16(14) + int16(1) + int16(3);

    // As release 1.52 holds the same data: written here from its layout.
    Files expected = dataSet152(250);
    setField7(expected["TV1.DAT"], 5, 206, "9876");
    expected["TV2.DAT"].replace(8 * 206, 30, std::string("CHANGED IN 2.0").append(16, ' '));
    expected["TV3.DAT"] = entryFile152(3, 60);
    expected["TVTOTDAT.DAT"] = int16(260) + "\x7f\x7f" + texts;  // its unused bytes kept
    expected.erase("TVTOTCLR.DAT");

    TemporaryDirectory directory;
    writeFiles(directory.path(), edited);
    const StatusOutcome told = runUpgrader(directory.path(), {"--status", "--revert"});
    EXPECT_EQ(told.exit, NotConfirmed) << told.text;
    EXPECT_NE(told.text.find("--revert would write TVTOTDAT.DAT, revert TV1.DAT to TV3.DAT "
                             "to release 1.52's layout and remove TVTOTCLR.DAT.\n"),
              std::string::npos)
        << told.text;
    const StatusOutcome reverted = revert(directory.path());
    EXPECT_EQ(reverted.exit, Success) << reverted.text;
    const Files back = snapshot(directory.path());
    EXPECT_TRUE(back == expected);
    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(difference(back.count(name) ? back.at(name) : "", bytes), "") << name;
    }
    // Converted again, release 2.0 has it all but the colours, which are its defaults.
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    Files again = edited;
    again["TVTOTCLR.DAT"] = int16(260) + "  " + texts + int16(7) + int16(0) + int16(0);
    again["TVTOTDAT.DAT"] = expected["TVTOTDAT.DAT"];
    const Files converted = snapshot(directory.path());
    EXPECT_TRUE(converted == again);
    for (const auto& [name, bytes] : again) {
        EXPECT_EQ(difference(converted.count(name) ? converted.at(name) : "", bytes), "") << name;
    }
}

// A file longer than its release 2.0 records keeps its length: only the records
// are rewritten, and what lies past them stays.
TEST(Revert, LeavesWhatLiesPastTheRecords) {
    Files files = dataSet20(120);
    files["TV2.DAT"] += std::string(100, 'T');
    Files expected = dataSet152(120);
    expected["TV2.DAT"] += entryFile20(2, 20).substr(20 * 206) + std::string(100, 'T');
    expected.erase("TVTOTCLR.DAT");
    TemporaryDirectory directory;
    writeFiles(directory.path(), files);
    EXPECT_EQ(revert(directory.path()).exit, Success);
    const Files back = snapshot(directory.path());
    EXPECT_TRUE(back == expected);
    EXPECT_EQ(difference(back.at("TV2.DAT"), expected.at("TV2.DAT")), "");
}

TEST(Revert, RefusesWhereAnythingWouldBeLostAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Files&)> edit;  // of release 2.0's set of 250 entries
        std::string said;                  // standard error, whole
    };
    const std::string forwardJournal = [] {
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        upgrade(directory.path(), killedAtWrite(150));
        return harness::readFile(directory.file(Journal));
    }();
    const std::vector<Case> cases = {
        {"FieldsSevenThatDoNotFit",
         [](Files& f) {
             setField7(f["TV1.DAT"], 5, 210, "1234-567");
             setField7(f["TV2.DAT"], 3, 210, "\x1b[2J\"   ");
             setField7(f["TV3.DAT"], 17, 210, "ab-cdXYZ");
             setField7(f["TV3.DAT"], 18, 210, "  -     ");  // four blanks come back as eight
         },
         "upgrader: TV1.DAT record 5: field 7 \"1234-567\" does not fit release 1.52's 4 bytes\n"
         "upgrader: TV2.DAT record 3: field 7 \"\\x1B[2J\\x22   \" does not fit release 1.52's 4 "
         "bytes\n"
         "upgrader: TV3.DAT record 17: field 7 \"ab-cdXYZ\" does not fit release 1.52's 4 bytes\n"
         "upgrader: TV3.DAT record 18: field 7 \"  -     \" does not fit release 1.52's 4 bytes\n"
         "upgrader: TV1.DAT to TV3.DAT: 4 records hold a field 7 that release 1.52 cannot hold: "
         "change them in release 2.0 first (Bad file mode at 1A2F:0830)\n"},
        {"PartlyConverted", [](Files& f) { f["TV2.DAT"] = entryFile152(2, 100); },
         "upgrader: TV2.DAT: release 1.52 data beside converted files: run upgrader without "
         "--revert to finish the conversion first (Bad file mode at 1A2F:082C)\n"},
        {"NoTotalsColorsFile", [](Files& f) { f.erase("TVTOTCLR.DAT"); },
         "upgrader: TVTOTCLR.DAT: release 2.0 keeps the entry total there, which reverting needs: "
         "restore TVTOTCLR.DAT from the backup (File not found at 1A2F:0834)\n"},
        {"ATotalsColorsFileCutShort",
         [](Files& f) { f["TVTOTCLR.DAT"] = totalsColorsFile(250).substr(0, 14); },
         "upgrader: TVTOTCLR.DAT: shorter than its record of 21 bytes, so it holds no entry total "
         "to revert by: restore it from the backup (Bad file mode at 1A2F:0834)\n"},
        {"PartlyRewrittenNoJournal",
         [](Files& f) {
             f["TV2.DAT"] =
                 entryFile20(2, 100).substr(0, 50 * 210) + entryFile152(2, 100).substr(50 * 210);
         },
         "upgrader: TV2.DAT: records 1 to 50 in release 2.0's layout, the rest in release 1.52's, "
         "and no journal holds the old bytes: restore it from the backup (Bad file mode at "
         "1A2F:0820)\n"},
        {"AnInterruptedConversion",
         [&](Files& f) {
             f = dataSet152(250);
             f[Journal] = forwardJournal;
         },
         "upgrader: TVUPGRAD.JNL: the journal of an interrupted conversion: run upgrader without "
         "--revert to finish it (Bad file mode at 1A2F:081C)\n"},
        {"ReleaseOneDataAndOtherTotals",
         [](Files& f) {
             f = dataSet152(250);
             f["TVTOTCLR.DAT"] = totalsColorsFile(99);
         },
         "upgrader: TVTOTCLR.DAT: its total or texts are not TVTOTDAT.DAT's, beside release 1.52 "
         "files: nothing to revert (Bad file mode at 1A2F:0838)\n"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        Files files = dataSet20(250);
        c.edit(files);
        writeFiles(directory.path(), files);
        const Files before = snapshot(directory.path());
        const StatusOutcome reverted = revert(directory.path());
        EXPECT_EQ(reverted.exit, Failed) << c.name;
        EXPECT_EQ(reverted.text, c.said) << c.name;
        EXPECT_TRUE(snapshot(directory.path()) == before) << c.name << ": a file changed";
        // --status tells the same refusal, each record named as on standard error.
        const StatusOutcome told = runUpgrader(directory.path(), {"--status", "--revert"});
        EXPECT_EQ(told.exit, (ExitResult{true, 4})) << c.name << ": " << told.text;
        const std::string last = c.said.substr(c.said.rfind("upgrader: "));
        EXPECT_NE(told.text.find(last.substr(0, last.size() - 1)), std::string::npos)
            << c.name << ": " << told.text;
        if (c.said.find("record 5") != std::string::npos) {
            EXPECT_NE(told.text.find("\n  TV1.DAT record 5: field 7 \"1234-567\" does not fit "
                                     "release 1.52's 4 bytes\n"),
                      std::string::npos)
                << told.text;
        }
    }
}

// A script that gives no --yes has no one to confirm: nothing is written, and
// the exit status says so.
TEST(Revert, UnconfirmedWithoutATerminalWritesNothing) {
    TemporaryDirectory directory;
    writeFiles(directory.path(), dataSet20(250));
    const StatusOutcome run = runUpgrader(directory.path(), {"--revert"});
    EXPECT_EQ(run.exit, NotConfirmed);
    EXPECT_EQ(run.text,
              "upgrader: --revert would revert TV1.DAT to TV3.DAT to release 1.52's layout "
              "and remove TVTOTCLR.DAT; nothing was written: pass --yes to confirm it without a "
              "terminal\n");
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
}

// At the terminal: one line, no by default; a key typed before the question
// answers nothing; the terminal's own line mode, left as it was.
TEST(Revert, AtTheTerminalAsksOnOneLineNoByDefault) {
    struct Case {
        const char* typed;
        int status;
        bool reverted;
    };
    for (const Case& c :
         {Case{"\r", 3, false}, Case{"n\r", 3, false}, Case{"yo\r", 3, false}, Case{"y\r", 0, true},
          Case{" YES \r", 0, true}, Case{"y e s\r", 3, false}}) {
        TemporaryDirectory directory;
        writeFiles(directory.path(), dataSet20(250));
        SessionOptions options;
        options.command = {UPGRADER_PATH, "--revert"};
        options.directory = directory.path();
        options.typeAhead = "y\r";  // typed before the question: dropped
        PtySession session(options);
        ASSERT_TRUE(session.waitUntil([&] {
            return session.output().find("(y/N) ") != std::string::npos;
        })) << session.output();
        const std::string question = session.output();
        // A paragraph broken between words at the terminal's 80 columns, then
        // the question.
        EXPECT_NE(
            question.find("--revert will revert TV1.DAT to TV3.DAT to release 1.52's layout and "
                          "remove\r\n"
                          "TVTOTCLR.DAT: the colours TVTOTCLR.DAT holds go, as release 1.52 keeps "
                          "none. A\r\n"
                          "backup is the first step: if you have none, copy the directory first "
                          "(cp -a).\r\n"
                          "Revert the data in the current directory to release 1.52? (y/N) "),
            std::string::npos)
            << question;
        EXPECT_EQ(question.find("upgrader:"), std::string::npos) << "an error's prefix";
        EXPECT_EQ(question.find("\x1b["), std::string::npos) << "a screen was drawn";
        EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250)) << "written before the answer";
        session.type(c.typed);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, c.status})) << c.typed;
        EXPECT_TRUE(snapshot(directory.path()) == (c.reverted ? dataSet152(250) : dataSet20(250)))
            << c.typed;
        EXPECT_NE(session.output().find(c.reverted ? "Reverted to release 1.52's layout.\r\n"
                                                   : "Nothing was changed.\r\n"),
                  std::string::npos)
            << session.output();
        EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    }
}

// The answer is to the question asked: where another program changes what the
// revert would write while the question waits, y writes nothing.
TEST(Revert, WritesOnlyWhatWasConfirmed) {
    TemporaryDirectory directory;
    writeFiles(directory.path(), dataSet20(250));
    SessionOptions options;
    options.command = {UPGRADER_PATH, "--revert"};
    options.directory = directory.path();
    PtySession session(options);
    ASSERT_TRUE(
        session.waitUntil([&] { return session.output().find("(y/N) ") != std::string::npos; }));
    // Now TVTOTDAT.DAT would be written too: a total of its own.
    harness::writeFile(directory.file("TVTOTDAT.DAT"), totalsFile(249));
    const Files changed = snapshot(directory.path());
    session.type("y\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_NE(session.output().find("upgrader: .: changed since you were asked, so nothing was "
                                    "written: run it again to be asked about the files as they "
                                    "are (Bad file mode at 1A2F:083C)"),
              std::string::npos)
        << session.output();
    EXPECT_TRUE(snapshot(directory.path()) == changed);
}

// As any program that asks at a shell: started in the background it waits,
// stopped, asking nothing, and what is typed meanwhile is the shell's; Ctrl+C
// at the question ends it, by the signal, writing nothing.
TEST(Revert, AtTheTerminalAsAShellUserExpects) {
    TemporaryDirectory directory;
    writeFiles(directory.path(), dataSet20(250));
    {
        SCOPED_TRACE("started in the background");
        SessionOptions options;
        options.command = {UPGRADER_PATH, "--revert"};
        options.directory = directory.path();
        options.jobControl = true;
        options.background = true;
        PtySession session(options);
        ASSERT_TRUE(
            session.waitUntil([&] { return harness::processStat(session.pid()).state == 'T'; }));
        EXPECT_EQ(session.output(), "") << "asked from the background";
        session.type("echo y\r");
        EXPECT_EQ(session.shellReads(), "echo y\n");
        session.jobToForeground();
        ASSERT_TRUE(session.waitUntil(
            [&] { return session.output().find("(y/N) ") != std::string::npos; }));
        session.type("\r");
        EXPECT_EQ(session.waitForExit(), NotConfirmed);
    }
    {
        SCOPED_TRACE("Ctrl+C");
        SessionOptions options;
        options.command = {UPGRADER_PATH, "--revert"};
        options.directory = directory.path();
        PtySession session(options);
        ASSERT_TRUE(session.waitUntil(
            [&] { return session.output().find("(y/N) ") != std::string::npos; }));
        session.type("y\x03");
        EXPECT_EQ(session.waitForExit(), (ExitResult{false, SIGINT}));
        EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    }
    {
        SCOPED_TRACE("Ctrl+D, standard error elsewhere");
        TemporaryDirectory elsewhere;
        SessionOptions options;
        options.command = {"bash", "-c",
                           std::string(UPGRADER_PATH) + " --revert 2>" + elsewhere.file("err")};
        options.directory = directory.path();
        PtySession session(options);
        // Asked on the terminal, whatever standard error is.
        ASSERT_TRUE(session.waitUntil([&] {
            return session.output().find("(y/N) ") != std::string::npos;
        })) << session.output();
        session.type("\x04");
        EXPECT_EQ(session.waitForExit(), NotConfirmed);
        // The line the question was on is ended before what follows.
        EXPECT_NE(session.output().find("(y/N) \r\nNothing was changed.\r\n"), std::string::npos)
            << session.output();
        EXPECT_EQ(harness::readFile(elsewhere.file("err")), "");
    }
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
}

// Killed inside TV2.DAT: the conversion will not take the revert's journal;
// --status tells how far it got; the next --revert finishes it.
TEST(Revert, AnInterruptedRevertIsFinishedByTheNextRevert) {
    TemporaryDirectory directory;
    writeFiles(directory.path(), dataSet20(250));
    // The manifest, then TV1.DAT's 100 records: the 150th write is in TV2.DAT.
    const StatusOutcome killed = revert(directory.path(), killedAtWrite(150));
    ASSERT_NE(killed.exit, Success);
    ASSERT_TRUE(harness::fileExists(directory.file(Journal)));
    const Files interrupted = snapshot(directory.path());

    const RunResult forward = upgrade(directory.path());
    EXPECT_EQ(forward.exit, Failed);
    EXPECT_EQ(forward.diagnostic,
              "upgrader: TVUPGRAD.JNL: the journal of an interrupted upgrader --revert: run that "
              "again to finish it (Bad file mode at 1A2F:081C)");
    EXPECT_TRUE(snapshot(directory.path()) == interrupted);

    const StatusOutcome told = runUpgrader(directory.path(), {"--status", "--revert"});
    EXPECT_EQ(told.exit, NotConfirmed) << told.text;
    EXPECT_NE(told.text.find("--revert would put back TV2.DAT from the journal, then revert "
                             "TV2.DAT and TV3.DAT to release 1.52's layout and remove "
                             "TVTOTCLR.DAT.\n"),
              std::string::npos)
        << told.text;

    EXPECT_EQ(revert(directory.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
}

// Stopped after its journal went and before TVTOTCLR.DAT did: release 1.52
// files, and a TVTOTCLR.DAT with their totals. That last step is all that is left.
TEST(Revert, ARevertStoppedBeforeItsLastStepOnlyRemovesTotalsColors) {
    TemporaryDirectory directory;
    writeFiles(directory.path(), dataSet152(250));
    harness::writeFile(directory.file("TVTOTCLR.DAT"), totalsColorsFile(250));
    const StatusOutcome told = runUpgrader(directory.path(), {"--status", "--revert"});
    EXPECT_EQ(told.exit, NotConfirmed);
    EXPECT_NE(told.text.find("\n--revert would remove TVTOTCLR.DAT.\n"), std::string::npos)
        << told.text;
    EXPECT_EQ(revert(directory.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
    // And then there is nothing to revert.
    const StatusOutcome again = revert(directory.path());
    EXPECT_EQ(again.exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
}

}  // namespace
