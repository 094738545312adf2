#include "upgrader/plan.h"

#include <algorithm>
#include <string>

#include "upgrader/conversion.h"
#include "upgrader/fault_sites.h"
#include "upgrader/room.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

std::vector<RunFile> filesIn(const std::vector<EntryLayout>& layouts, EntryLayout wanted) {
    std::vector<RunFile> files;
    for (int number = 1; number < static_cast<int>(layouts.size()); ++number) {
        const RunFile file = RunFile::entry(number);
        if (layouts[file.slot()] == wanted) files.push_back(file);
    }
    return files;
}

// What the bytes of a rewrite cut short show: which layout its first records
// are in, and which the rest. A file in either state, or in none for certain,
// is refused: without a journal nothing holds the bytes the rewrite overwrote.
struct CutShortLayout {
    EntryLayout layout;
    std::string_view first;
    std::string_view rest;
};
constexpr CutShortLayout CutShortLayouts[] = {
    {EntryLayout::PartlyConverted, "release 2.0's", "release 1.52's"},
    {EntryLayout::PartlyReverted, "release 1.52's", "release 2.0's"},
};
constexpr std::string_view NoJournal = ", and no journal holds the old bytes";
constexpr std::string_view RestoreIt = "restore it from the backup";

// "records 1 to 12 in release 2.0's layout, the rest in release 1.52's"
std::string cutShortShows(const LayoutJudgement& judged) {
    for (const CutShortLayout& cut : CutShortLayouts) {
        if (cut.layout != judged.layout) continue;
        const std::string records = judged.rewritten == 1
                                        ? std::string("record 1")
                                        : "records 1 to " + std::to_string(judged.rewritten);
        return records + " in " + std::string(cut.first) + " layout, the rest in " +
               std::string(cut.rest);
    }
    return {};
}

// Refuses the files judged `refused`, at `site`: one named with what its bytes
// show, several each on a line of their own.
void refuseFiles(const RunFiles& run, const std::vector<LayoutJudgement>& judged,
                 const std::vector<RunFile>& refused, FaultSite site, std::string_view why) {
    if (refused.empty()) return;
    const auto shows = [&](RunFile file) {
        const std::string cut = cutShortShows(judged[file.slot()]);
        return cut.empty() ? std::string(why) : cut + std::string(NoJournal);
    };
    if (refused.size() == 1) {
        fail(ErrorNumber::BadFileMode, site, run.name(refused.front()),
             shows(refused.front()) + ": " + std::string(RestoreIt));
    }
    std::vector<console::FatalError::Instance> instances;
    for (const RunFile file : refused) instances.push_back({run.name(file), shows(file)});
    throw fatalError(ErrorNumber::BadFileMode, site, rangesOf(run, refused),
                     std::string(site == FaultSite::CutShortNoJournal
                                     ? "partly rewritten" + std::string(NoJournal)
                                     : std::string(why)) +
                         ": restore them from the backup")
        .withInstances(std::move(instances));
}

// Release 2.0 keeps its own total in TVTOTCLR.DAT: one written again from
// TVTOTDAT.DAT is right only where the entry files hold what that total calls
// for, and no more.
void checkNothingPastTheTotal(const DataDirectory& directory, const Survey& survey,
                              const std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    const std::string pastTheTotal =
        "past TVTOTDAT.DAT's total of " + std::to_string(entryTotalOf(run.totalsFields)) +
        ", which only a lost TVTOTCLR.DAT knew: restore TVTOTCLR.DAT from the backup";
    const RunFile last = run.lastEntry();
    const std::string pastTheLast = entryFileName(last.entryNumber() + 1);
    if (directory.contains(pastTheLast)) {
        fail(ErrorNumber::BadFileMode, FaultSite::PastTheTotal, pastTheLast, pastTheTotal);
    }
    if (layouts[last.slot()] == EntryLayout::Release20 &&
        survey.of(last).length > run.rewriteLength(last)) {
        fail(ErrorNumber::BadFileMode, FaultSite::PastTheTotal, run.name(last),
             "holds entries " + pastTheTotal);
    }
}

// Each entry file's layout: the last run's where it holds what that run left in
// it, else by its own bytes; a file no run goes on from is refused.
std::vector<EntryLayout> layoutsByContent(const Survey& survey,
                                          const std::optional<RunRecord>& lastRun) {
    const RunFiles& run = survey.run;
    std::vector<LayoutJudgement> judged(static_cast<std::size_t>(run.count()));
    std::vector<EntryLayout> layouts(judged.size(), EntryLayout::Release152);
    std::vector<RunFile> cutShort;
    std::vector<RunFile> unclear;
    for (const RunFile file : run.all()) {
        if (!file.isEntry()) continue;
        const FileSurvey& found = survey.of(file);
        // A conversion leaves a file at least its records long in release 2.0's
        // layout: a record that says otherwise is not believed for it.
        const bool fits = lastRun && (lastRun->way->leaves != EntryLayout::Release20 ||
                                      found.length >= run.rewriteLength(file));
        if (fits && lastRun->madeByThisRun(run.name(file), found)) {
            const EntryLayout left = lastRun->way->leaves;
            judged[file.slot()] = {left, left, 0, LeadUnrivalled};
        } else {
            judged[file.slot()] = judgeEntryFile(found.head, found.length, run.recordsOf(file));
        }
        const EntryLayout layout = layouts[file.slot()] = judged[file.slot()].layout;
        if (layout == EntryLayout::PartlyConverted || layout == EntryLayout::PartlyReverted)
            cutShort.push_back(file);
        if (layout == EntryLayout::Unclear) unclear.push_back(file);
    }
    refuseFiles(run, judged, cutShort, FaultSite::CutShortNoJournal, {});
    refuseFiles(run, judged, unclear, FaultSite::UnclearLayout,
                "its bytes fit neither release's layout, nor a rewrite cut short, by a clear "
                "margin");
    return layouts;
}

// Without a journal: each entry file by its own bytes, TVTOTCLR.DAT by whether
// it is there. Whole files convert or stay as their bytes say.
std::vector<RunFile> filesByContent(const DataDirectory& directory, const Survey& survey,
                                    const std::optional<RunRecord>& lastRun,
                                    std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    layouts = layoutsByContent(survey, lastRun);
    const std::vector<RunFile> old = filesIn(layouts, EntryLayout::Release152);
    const bool anyConverted = old.size() + 1 < static_cast<std::size_t>(run.count());
    const FileSurvey& colors = survey.of(RunFile::writtenTotals());
    // TVTOTCLR.DAT is derived data and no evidence: beside release 1.52 files
    // alone it is written anew, as is one that cannot be read; beside
    // converted files it is release 2.0's own, and kept.
    std::vector<RunFile> files;
    if (!colors.present && anyConverted) checkNothingPastTheTotal(directory, survey, layouts);
    if (!anyConverted || !colors.present || (!colors.readable && !old.empty()))
        files.push_back(RunFile::writtenTotals());
    files.insert(files.end(), old.begin(), old.end());
    return files;
}

// Field 7 as a message quotes it: a byte outside printable ASCII, or a quote or
// backslash, written as an escape, so that no file's bytes reach a terminal.
std::string quoted(std::string_view field) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        }
    }
    return out + "\"";
}

// Every record of the converted entry files whose field 7 release 1.52 cannot
// hold: reverting would lose what it holds.
void checkEveryField7Fits(const RunFiles& run, const Survey& survey) {
    constexpr Field Field7 = EntryRecord20.field(ReformattedField);
    std::vector<console::FatalError::Instance> misfits;
    std::vector<RunFile> files;
    for (const RunFile file : run.all()) {
        if (!file.isEntry()) continue;
        const std::string_view head = survey.of(file).head;
        for (int record = 1; record <= run.recordsOf(file); ++record) {
            const std::string_view field7 = head.substr(
                static_cast<std::size_t>(record - 1) * EntryRecord20.length + Field7.offset,
                Field7.width);
            if (fitsRelease152(field7)) continue;
            if (files.empty() || files.back() != file) files.push_back(file);
            misfits.push_back({run.name(file), "record " + std::to_string(record) + ": field 7 " +
                                                   quoted(field7) +
                                                   " does not fit release 1.52's 4 bytes"});
        }
    }
    if (misfits.empty()) return;
    const std::size_t count = misfits.size();
    throw fatalError(ErrorNumber::BadFileMode, FaultSite::RevertField7, rangesOf(run, files),
                     count == 1 ? std::string("1 record holds a field 7 that release 1.52 cannot "
                                              "hold: change it in release 2.0 first")
                                : std::to_string(count) +
                                      " records hold a field 7 that release 1.52 cannot hold: "
                                      "change them in release 2.0 first")
        .withInstances(std::move(misfits));
}

// Reverting, without a journal: every entry file release 2.0's by its bytes,
// and TVTOTCLR.DAT there with their total. A set whose files are all release
// 1.52's already has only TVTOTCLR.DAT to lose, where it agrees with
// TVTOTDAT.DAT: a revert that stopped before that last step.
std::vector<RunFile> filesToRevert(const Survey& survey, const std::optional<RunRecord>& lastRun,
                                   std::vector<EntryLayout>& layouts, bool& removesSource) {
    const RunFiles& run = survey.run;
    layouts = layoutsByContent(survey, lastRun);
    const std::vector<RunFile> old = filesIn(layouts, EntryLayout::Release152);
    const bool allOld = old.size() + 1 == static_cast<std::size_t>(run.count());
    const FileSurvey& totals = survey.of(RunFile::writtenTotals());
    // Record 1 as release 1.52 reads it: zero bytes past the file's end.
    std::string totalsAsRead = totals.head;
    totalsAsRead.resize(TotalsRecord.length, '\0');
    const bool totalsAgree =
        run.rewritten(RunFile::writtenTotals(), totals.head, totals.length) == totalsAsRead;
    if (!survey.removedSource.present) {
        if (allOld) return {};
        fail(ErrorNumber::FileNotFound, FaultSite::RevertNoSource, TotalsColorsFileName,
             "release 2.0 keeps the entry total there, which reverting needs: restore "
             "TVTOTCLR.DAT from the backup");
    }
    if (allOld) {
        if (!totalsAgree) {
            fail(ErrorNumber::BadFileMode, FaultSite::RevertTotals, TotalsColorsFileName,
                 "its total or texts are not TVTOTDAT.DAT's, beside release 1.52 files: nothing "
                 "to revert");
        }
        removesSource = true;
        return {};
    }
    if (!old.empty()) {
        fail(ErrorNumber::BadFileMode, FaultSite::RevertPartly, rangesOf(run, old),
             "release 1.52 data beside converted files: run upgrader without --revert to finish "
             "the conversion first");
    }
    checkEveryField7Fits(run, survey);
    removesSource = true;
    std::vector<RunFile> files;
    if (!totalsAgree) files.push_back(RunFile::writtenTotals());
    for (const RunFile file : run.all()) {
        if (file.isEntry()) files.push_back(file);
    }
    return files;
}

using Outcome = std::variant<NothingToDo, Refusal, InProgress, Rewrite>;

Outcome decide(DataDirectory& directory, const Way& way, Survey* earlier, KeptFiles* kept,
               std::optional<RunRecord>& lastRun) {
    std::optional<Survey> found;
    try {
        found = surveyDirectory(directory, way, earlier, kept);
        const Survey& survey = *found;
        lastRun = RunRecord::read(directory, survey.dataOwnership.st_uid);
        std::optional<std::vector<FileProgress>> interrupted;
        std::uint64_t journalSize = 0;
        if (const std::optional<Journal::Examined> examined = Journal::examine(directory, survey)) {
            if (examined->inProgress)
                return InProgress{std::move(*found), std::nullopt, std::nullopt};
            interrupted = examined->progress;
            journalSize = examined->size;
        }
        std::vector<EntryLayout> layouts;
        std::vector<RunFile> files;
        bool removesSource = false;
        if (interrupted) {
            for (const RunFile file : survey.run.all()) {
                if ((*interrupted)[file.slot()] != FileProgress::Rewritten) files.push_back(file);
            }
            removesSource = way.removesSource;
        } else if (way.direction == Direction::Revert) {  // which files go, by their nature
            files = filesToRevert(survey, lastRun, layouts, removesSource);
        } else {
            files = filesByContent(directory, survey, lastRun, layouts);
        }
        // An interrupted run whose files are all rewritten has its journal to remove.
        if (files.empty() && !interrupted && !removesSource)
            return NothingToDo{std::move(*found), std::move(layouts)};
        // What Y would fail at before writing anything, seen without writing.
        directory.checkTakesNewFiles(FaultSite::JournalOpen);
        checkRoom(directory, survey, files, journalSize);
        return Rewrite{std::move(*found), std::move(layouts), std::move(interrupted),
                       journalSize,       std::move(files),   removesSource};
    } catch (const console::FatalError& error) {
        return Refusal{error, std::move(found)};
    }
}

}  // namespace

StatusPlan planForStatus(DataDirectory& directory, const Way& way, Survey* earlier) {
    if (const sys::LockHolder holder = directory.lockHolder(); holder.held) {
        const std::optional<uid_t> user =
            holder.process ? sys::processUser(*holder.process) : std::nullopt;
        return {&way, std::nullopt, InProgress{std::nullopt, holder.process, user}};
    }
    std::optional<RunRecord> lastRun;
    Outcome outcome = decide(directory, way, earlier, nullptr, lastRun);
    return {&way, std::move(lastRun), std::move(outcome)};
}

RunPlan planForRun(DataDirectory& directory, const Way& way, KeptFiles& kept) {
    using RunOutcome = decltype(RunPlan::outcome);
    std::optional<RunRecord> lastRun;
    Outcome decided = decide(directory, way, nullptr, &kept, lastRun);
    RunOutcome outcome = std::visit(
        Visit{[](InProgress&) -> RunOutcome {
                  // A journal another process holds, where the directory's lock
                  // did not keep it out.
                  return Refusal{fatalError(ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
                                            "another upgrader is working on this directory"),
                                 std::nullopt};
              },
              [](auto& other) -> RunOutcome { return std::move(other); }},
        decided);
    return {&way, std::move(lastRun), std::move(outcome)};
}

}  // namespace upgrader
