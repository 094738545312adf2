#include "upgrader/plan.h"

#include <algorithm>
#include <string>

#include "upgrader/conversion.h"
#include "upgrader/fault_sites.h"
#include "upgrader/run.h"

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

// The layouts no run goes on from, and what the user is to do then.
struct LayoutRefusal {
    EntryLayout layout;
    FaultSite site;
    std::string_view why;
    std::string_view then;
};
constexpr LayoutRefusal LayoutRefusals[] = {
    {EntryLayout::PartlyRewritten, FaultSite::PartlyRewritten,
     "partly rewritten (release 2.0 records, then release 1.52 bytes), and no journal holds the "
     "old bytes",
     "restore it from the backup"},
    {EntryLayout::Unclear, FaultSite::UnclearLayout,
     "its bytes tell neither release 1.52's layout nor release 2.0's for certain",
     "compare it with the backup, and put the backup's copy in its place if that is release "
     "1.52's"},
};

// Release 2.0 keeps its own total in TVTOTCLR.DAT: one written again from
// TVTOTDAT.DAT is right only where the entry files hold what that total calls
// for, and no more.
void checkNothingPastTheTotal(const DataDirectory& directory, const Survey& survey,
                              const std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    const std::string pastTheTotal =
        "past TVTOTDAT.DAT's total of " + std::to_string(entryTotalOf(run.totalsRecord)) +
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

// Whether converting the file's head would give the head itself.
bool unchangedByConversion(const RunFiles& run, RunFile file, const FileSurvey& found) {
    // Converting, equal checksums first, and then the bytes themselves.
    if (run.direction == Direction::Convert) {
        return found.headChecksum == found.rewrittenChecksum &&
               run.converted(file, found.head, found.length) == found.head;
    }
    return convertedEntryBytes(found.head, run.recordsOf(file)) == found.head;
}

// Each entry file's layout by its own bytes; a file no run goes on from is refused.
std::vector<EntryLayout> layoutsByContent(const Survey& survey) {
    const RunFiles& run = survey.run;
    std::vector<EntryLayout> layouts(static_cast<std::size_t>(run.count()),
                                     EntryLayout::Release152);
    for (const RunFile file : run.all()) {
        if (!file.isEntry()) continue;
        const FileSurvey& found = survey.of(file);
        EntryLayout& layout = layouts[file.slot()];
        layout = entryLayoutOf(found.head, found.length, run.recordsOf(file), false);
        // Whether converting would change nothing can only make a file release
        // 2.0's: looked at only where the marks did not.
        if (layout != EntryLayout::Release20 && unchangedByConversion(run, file, found)) {
            layout = entryLayoutOf(found.head, found.length, run.recordsOf(file), true);
        }
    }
    for (const LayoutRefusal& refusal : LayoutRefusals) {
        const std::vector<RunFile> files = filesIn(layouts, refusal.layout);
        if (files.empty()) continue;
        fail(ErrorNumber::BadFileMode, refusal.site, rangesOf(run, files),
             std::string(refusal.why) + ": " + std::string(refusal.then));
    }
    return layouts;
}

// Without a journal: each entry file by its own bytes, TVTOTCLR.DAT by whether
// it is there. Whole files convert or stay as their bytes say.
std::vector<RunFile> filesByContent(const DataDirectory& directory, const Survey& survey,
                                    std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    layouts = layoutsByContent(survey);
    const std::vector<RunFile> old = filesIn(layouts, EntryLayout::Release152);
    const bool anyConverted = old.size() + 1 < static_cast<std::size_t>(run.count());
    const FileSurvey& colors = survey.of(RunFile::totals());
    // TVTOTCLR.DAT is derived data and no evidence: beside release 1.52 files
    // alone it is written anew, as is one that cannot be read; beside
    // converted files it is release 2.0's own, and kept.
    std::vector<RunFile> files;
    if (!colors.present && anyConverted) checkNothingPastTheTotal(directory, survey, layouts);
    if (!anyConverted || !colors.present || (!colors.readable && !old.empty()))
        files.push_back(RunFile::totals());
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
std::vector<RunFile> filesToRevert(const Survey& survey, std::vector<EntryLayout>& layouts,
                                   bool& removesSource) {
    const RunFiles& run = survey.run;
    layouts = layoutsByContent(survey);
    const std::vector<RunFile> old = filesIn(layouts, EntryLayout::Release152);
    const bool allOld = old.size() + 1 == static_cast<std::size_t>(run.count());
    const FileSurvey& totals = survey.of(RunFile::totals());
    // Record 1 as release 1.52 reads it: zero bytes past the file's end.
    std::string totalsAsRead = totals.head;
    totalsAsRead.resize(TotalsRecord.length, '\0');
    const bool totalsAgree =
        run.converted(RunFile::totals(), totals.head, totals.length) == totalsAsRead;
    if (!survey.revertSource.present) {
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
    if (!totalsAgree) files.push_back(RunFile::totals());
    for (const RunFile file : run.all()) {
        if (file.isEntry()) files.push_back(file);
    }
    return files;
}

void decide(DataDirectory& directory, PlanFor purpose, Plan& plan) {
    plan.survey = surveyDirectory(directory, plan.direction);
    const Survey& survey = *plan.survey;
    if (purpose == PlanFor::Run) {
        if (std::optional<Journal> left = Journal::takeLeft(directory, survey)) {
            plan.journal.emplace(std::move(*left));
            plan.interrupted = plan.journal->progress();
            plan.journalSize = plan.journal->fileSize();
        }
    } else if (const std::optional<Journal::Examined> examined =
                   Journal::examine(directory, survey)) {
        if (examined->inProgress) {
            plan.action = PlanAction::InProgress;
            return;
        }
        plan.interrupted = examined->progress;
        plan.journalSize = examined->size;
    }
    const bool reverting = plan.direction == Direction::Revert;
    if (plan.interrupted) {
        for (const RunFile file : survey.run.all()) {
            if ((*plan.interrupted)[file.slot()] != FileProgress::Rewritten)
                plan.files.push_back(file);
        }
        plan.removesSource = reverting;
    } else if (reverting) {
        plan.files = filesToRevert(survey, plan.layouts, plan.removesSource);
    } else {
        plan.files = filesByContent(directory, survey, plan.layouts);
    }
    // An interrupted run whose files are all rewritten has its journal to remove.
    if (plan.files.empty() && !plan.interrupted && !plan.removesSource) return;
    // What Y would fail at before writing anything, seen without writing.
    directory.checkTakesNewFiles(FaultSite::JournalOpen);
    checkRoom(directory, survey, plan.files, plan.journalSize);
    plan.action = PlanAction::Convert;
}

}  // namespace

Plan planRun(DataDirectory& directory, PlanFor purpose, Direction direction) {
    Plan plan;
    plan.direction = direction;
    if (purpose == PlanFor::Status && directory.lockHeld()) {
        plan.action = PlanAction::InProgress;
        return plan;
    }
    try {
        decide(directory, purpose, plan);
    } catch (const console::FatalError& error) {
        plan.action = PlanAction::Refuse;
        plan.refusal = error;
        plan.journal.reset();
    }
    return plan;
}

}  // namespace upgrader
