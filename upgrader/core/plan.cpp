#include "upgrader/plan.h"

#include <algorithm>
#include <string>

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

// Without a journal: each entry file by its own bytes, TVTOTCLR.DAT by whether
// it is there. Whole files convert or stay as their bytes say.
std::vector<RunFile> filesByContent(const DataDirectory& directory, const Survey& survey,
                                    std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    layouts.assign(static_cast<std::size_t>(run.count()), EntryLayout::Release152);
    for (const RunFile file : run.all()) {
        if (!file.isEntry()) continue;
        const FileSurvey& found = survey.of(file);
        // Equal checksums, and then the bytes themselves, made again for it.
        const bool unchanged = found.headChecksum == found.rewrittenChecksum &&
                               run.converted(file, found.head) == found.head;
        layouts[file.slot()] =
            entryLayoutOf(found.head, found.length, run.recordsOf(file), unchanged);
    }
    for (const LayoutRefusal& refusal : LayoutRefusals) {
        const std::vector<RunFile> files = filesIn(layouts, refusal.layout);
        if (files.empty()) continue;
        fail(ErrorNumber::BadFileMode, refusal.site, rangesOf(run, files),
             std::string(refusal.why) + ": " + std::string(refusal.then));
    }
    const std::vector<RunFile> old = filesIn(layouts, EntryLayout::Release152);
    const bool anyConverted = old.size() + 1 < static_cast<std::size_t>(run.count());
    const FileSurvey& colors = survey.of(RunFile::totalsColors());
    // TVTOTCLR.DAT is derived data and no evidence: beside release 1.52 files
    // alone it is written anew, as is one that cannot be read; beside
    // converted files it is release 2.0's own, and kept.
    std::vector<RunFile> files;
    if (!colors.present && anyConverted) checkNothingPastTheTotal(directory, survey, layouts);
    if (!anyConverted || !colors.present || (!colors.readable && !old.empty()))
        files.push_back(RunFile::totalsColors());
    files.insert(files.end(), old.begin(), old.end());
    return files;
}

void decide(DataDirectory& directory, PlanFor purpose, Plan& plan) {
    plan.survey = surveyDirectory(directory);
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
    if (plan.interrupted) {
        for (const RunFile file : survey.run.all()) {
            if ((*plan.interrupted)[file.slot()] != FileProgress::Rewritten)
                plan.files.push_back(file);
        }
    } else {
        plan.files = filesByContent(directory, survey, plan.layouts);
    }
    // An interrupted run whose files are all rewritten has its journal to remove.
    if (plan.files.empty() && !plan.interrupted) return;
    // What Y would fail at before writing anything, seen without writing.
    directory.checkTakesNewFiles(FaultSite::JournalOpen);
    checkRoom(directory, survey, plan.files, plan.journalSize);
    plan.action = PlanAction::Convert;
}

}  // namespace

Plan planRun(DataDirectory& directory, PlanFor purpose) {
    Plan plan;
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
