#include "upgrade/run_upgrade.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "upgrade/conversion.h"
#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"
#include "upgrade/journal.h"
#include "upgrade/settings.h"

namespace upgrade {
namespace {

using console::ErrorNumber;

constexpr std::string_view StatusText = "CONVERTING FILE NUMBER: ";
constexpr int StatusRow = 25;

// One entry file's records as read, one after the other.
using EntryTable = std::string;

// What the data files tell, read before anything is written.
enum class RunState {
    Release152,  // no TVTOTCLR.DAT, or no entry file long enough to be converted
    Converted,   // TVTOTCLR.DAT and every entry file long enough: a run completed
    Mixed,       // TVTOTCLR.DAT and entry files of both kinds
};

// "TVTOTDAT.DAT", open and locked from the answer Y to the end: one upgrader at
// a time in a data directory. The lock goes with the process, however it ends.
RecordFile lockDataSet() {
    RecordFile totals = RecordFile::open(TotalsFileName, TotalsRecord);
    const sys::Outcome locked = sys::lockExclusively(totals.descriptor());
    if (!locked.ok() && locked.error == EWOULDBLOCK) {
        fail(ErrorNumber::PermissionDenied, FaultSite::LockHeld, totals.name(),
             "another upgrader is working on this directory");
    }
    if (!locked.ok()) failOn(DiskOperation::Lock, locked.error, FaultSite::LockHeld, totals.name());
    return totals;
}

// The files of the run and their shapes, from the entry total in TVTOTDAT.DAT.
RunFiles runOf(RecordFile& totals) {
    totals.readRecord(1);
    std::string totalsRecord(totals.buffer().bytes());
    const FileSplit split = fileSplit(entryTotalOf(totalsRecord), recordsPerFile);
    return {std::move(totalsRecord), split};
}

// The data file's status; nothing when it is not there and may be missing. A name
// that is there but is no regular file, or leads nowhere, is refused.
std::optional<struct stat> surveyFile(const std::string& name, Presence presence) {
    struct stat info {};
    const sys::Outcome stated = sys::statPath(name.c_str(), &info);
    if (stated.ok()) {
        if (!S_ISREG(info.st_mode)) {
            fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name,
                 "not a regular file");
        }
        return info;
    }
    if (stated.error != ENOENT) {
        failOn(DiskOperation::Open, stated.error, FaultSite::SurveyFile, name);
    }
    if (presence == Presence::Required) {
        fail(missingFileError(name), FaultSite::SurveyFile, name, sys::errorText(ENOENT));
    }
    if (sys::statLink(name.c_str(), &info).ok()) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name,
             "a symbolic link to nothing");
    }
    return std::nullopt;
}

// Looks at every file of the run, so that a missing or odd one is reported
// before anything is written.
RunState surveyDataFiles(const RunFiles& run) {
    const bool colorsPresent = surveyFile(run.name(0), Presence::CreatedWhenMissing).has_value();
    bool anyShort = false;
    bool anyLong = false;
    for (int index = 1; index < run.count(); ++index) {
        const struct stat info = *surveyFile(run.name(index), Presence::Required);
        const bool longEnough =
            static_cast<std::uint64_t>(info.st_size) >= run.rewriteLength(index);
        (longEnough ? anyLong : anyShort) = true;
    }
    if (!colorsPresent || !anyLong) return RunState::Release152;
    return anyShort ? RunState::Mixed : RunState::Converted;
}

// The journal of this run: the one an interrupted run left, or a new one; none
// when an earlier run converted the directory.
std::optional<Journal> journalFor(const RunFiles& run) {
    const RunState files = surveyDataFiles(run);
    if (Journal::present()) {
        if (std::optional<Journal> journal = Journal::resume(run)) return journal;
        // It recorded nothing: the data files tell the rest.
    }
    switch (files) {
        case RunState::Release152: return Journal::create(run);
        case RunState::Mixed:
            fail(ErrorNumber::BadFileMode, FaultSite::MixedFiles, {},
                 "entry files of both releases, and no journal of a run");
        case RunState::Converted: break;
    }
    return std::nullopt;
}

// The next files of the run, as many as the journal takes in one batch: their
// saved bytes (at most their rewrites' lengths) within the batch limit, and
// within half the disk's free space; a file is opened only once it is taken.
std::vector<Batch::Member> nextBatch(const RunFiles& run, int from) {
    std::uint64_t budget = BatchLimit;
    struct statvfs space {};
    if (::statvfs(".", &space) == 0) {
        budget =
            std::min<std::uint64_t>(budget, std::uint64_t(space.f_bavail) * space.f_frsize / 2);
    }
    std::vector<Batch::Member> members;
    std::uint64_t saved = 0;
    for (int index = std::max(from, 1); index < run.count(); ++index) {
        saved += run.rewriteLength(index);
        if (!members.empty() && saved > budget) break;
        members.push_back(
            {index, RecordFile::open(run.name(index), EntryRecord152), 0, std::nullopt});
    }
    // The totals-and-colours file last, so that it is created only once every
    // other file of the batch has opened.
    if (from == 0) {
        members.insert(
            members.begin(),
            {0, RecordFile::open(run.name(0), TotalsColorsRecord, Presence::CreatedWhenMissing), 0,
             std::nullopt});
    }
    return members;
}

void showStatus(console::TextConsole& screen, int entryFileNumber) {
    screen.setColors(highlightForeground);
    screen.moveCursor(StatusRow, 1, true);
    screen.writeText(StatusText);
    // The number as the console shows numbers: a blank where a sign would stand.
    screen.writeText(" " + std::to_string(entryFileNumber) + " ");
    screen.setColors(colorSettings.foreground);
    // On the terminal before the file's work, however long that takes: a few
    // bytes a file.
    screen.flush();
}

void writeTotalsColors(RecordFile& colors, const RunFiles& run) {
    colors.buffer().assign(totalsColorsRecord(run.totalsRecord));
    colors.writeRecord(1);
}

// Reads the file's records with the release 1.52 layout, then writes them back
// in place, reformatted, with the release 2.0 layout: every record is read
// before the first is written, as the longer records overwrite the next ones.
void convertEntryFile(RecordFile& file, EntryTable& table, int fileRecords) {
    table.clear();
    for (int record = 1; record <= fileRecords; ++record) {
        file.readRecord(record);
        table += file.buffer().bytes();
    }
    file.setShape(EntryRecord20);
    for (int record = 1; record <= fileRecords; ++record) {
        convertEntryRecord(std::string_view(table).substr(
                               static_cast<std::size_t>(record - 1) * EntryRecord152.length,
                               EntryRecord152.length),
                           file.buffer());
        file.writeRecord(record);
    }
}

// The names of files `from` to `to` of the run (by index), as one phrase.
std::string filesOf(const RunFiles& run, int from, int to) {
    std::string phrase;
    if (from == 0) {
        phrase = run.name(0);
        if (to == 0) return phrase;
        phrase += " and ";
        from = 1;
    }
    phrase += run.name(from);
    if (to > from) phrase += (to == from + 1 ? " and " : " to ") + run.name(to);
    return phrase;
}

std::string entriesOf(const RunFiles& run) {
    const int last = run.count() - 1;
    return "Entries: " + std::to_string(entryTotalOf(run.totalsRecord)) + " in " +
           std::to_string(last) + (last == 1 ? " entry file, " : " entry files, ") +
           filesOf(run, 1, last) + ".\n";
}

// What the directory holds and what Y would do with it; `files` is what the
// data files tell.
std::string stateOf(const RunFiles& run, RunState files) {
    const int last = run.count() - 1;
    std::string out;
    if (std::optional<Journal::Interrupted> interrupted =
            Journal::present() ? Journal::inspect(run) : std::nullopt) {
        out += "State: a run was interrupted (TVUPGRAD.JNL). ";
        out += interrupted->done == 0
                   ? std::string("It had finished no file.\n")
                   : "It had finished " + filesOf(run, 0, interrupted->done - 1) + ".\n";
        out += "Y would ";
        for (std::size_t i = 0; i < interrupted->toPutBack.size(); ++i) {
            out += (i == 0 ? "put back " : ", ") + interrupted->toPutBack[i];
        }
        if (!interrupted->toPutBack.empty()) out += " from the journal, then ";
        return out + (interrupted->done < run.count()
                          ? "convert " + filesOf(run, interrupted->done, last) + ".\n"
                          : "remove the journal.\n");
    }
    switch (files) {
        case RunState::Release152:
            return out + "State: release 1.52 data.\nY would write " + filesOf(run, 0, 0) +
                   " and convert " + filesOf(run, 1, last) + ".\n";
        case RunState::Converted:
            return out + "State: converted by an earlier run.\nY would write nothing.\n";
        case RunState::Mixed: break;
    }
    return out +
           "State: not one any run leaves: TVTOTCLR.DAT, entry files of both releases, no "
           "journal.\nY would write nothing and stop with \"Bad file mode\": restore the whole "
           "directory from the backup.\n";
}

}  // namespace

void runUpgrade(console::TextConsole& screen) {
    RecordFile totals = lockDataSet();
    const RunFiles run = runOf(totals);
    std::optional<Journal> journal = journalFor(run);
    if (!journal) return;  // converted by an earlier run: nothing to write

    EntryTable table;
    while (journal->filesDone() < run.count()) {
        Batch batch = journal->beginBatch(nextBatch(run, journal->filesDone()));
        for (Batch::Member& member : batch.members()) {
            if (member.index == 0) {
                writeTotalsColors(member.file, run);
                continue;
            }
            showStatus(screen, member.index);
            convertEntryFile(member.file, table, run.split.recordsOf(member.index));
        }
        batch.commit();
    }
    journal->finish();
}

int printStatus() {
    std::string out;
    try {
        RecordFile totals = RecordFile::open(TotalsFileName, TotalsRecord);
        // Held only while this looks: it ends with the file.
        const bool held = !sys::lockExclusively(totals.descriptor()).ok();
        const RunFiles run = runOf(totals);
        if (held) out += "Another upgrader is working on this directory now.\n";
        // Every file there and regular, before anything is said.
        const RunState files = surveyDataFiles(run);
        out += entriesOf(run);
        try {
            out += stateOf(run, files);
        } catch (const console::FatalError& error) {
            if (error.number() != ErrorNumber::BadFileMode) throw;
            std::string why = error.diagnostic("upgrader");
            why.pop_back();  // its line end
            out +=
                "State: a journal that does not fit this directory.\nY would change nothing "
                "and stop with \"Bad file mode\" (" +
                why + "): see upgrader(1).\n";
        }
    } catch (const console::FatalError& error) {
        const std::string line = error.diagnostic("upgrader");
        sys::writeAll(2, line.data(), line.size());
        return 1;
    }
    sys::writeAll(1, out.data(), out.size());
    return 0;
}

}  // namespace upgrade
