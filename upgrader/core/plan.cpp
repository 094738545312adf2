#include "upgrader/plan.h"

#include <algorithm>
#include <string>

#include "upgrader/fault_sites.h"
#include "upgrader/run.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

std::vector<int> filesIn(const std::vector<EntryLayout>& layouts, EntryLayout wanted) {
    std::vector<int> files;
    for (std::size_t index = 1; index < layouts.size(); ++index) {
        if (layouts[index] == wanted) files.push_back(static_cast<int>(index));
    }
    return files;
}

// Release 2.0 keeps its own total in TVTOTCLR.DAT: one written again from
// TVTOTDAT.DAT is right only where the entry files hold what that total calls
// for, and no more.
void checkNothingPastTheTotal(const DataDirectory& directory, const Survey& survey,
                              const std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    const int last = run.count() - 1;
    if (directory.contains(entryFileName(run.count()))) {
        fail(ErrorNumber::BadFileMode, FaultSite::PastTheTotal, entryFileName(run.count()),
             "past TVTOTDAT.DAT's total of " + std::to_string(entryTotalOf(run.totalsRecord)) +
                 ", which only a lost TVTOTCLR.DAT knew: restore TVTOTCLR.DAT from the backup");
    }
    const FileSurvey& lastFile = survey.files[static_cast<std::size_t>(last)];
    if (layouts[static_cast<std::size_t>(last)] == EntryLayout::Release20 &&
        lastFile.length > run.rewriteLength(last)) {
        fail(ErrorNumber::BadFileMode, FaultSite::PastTheTotal, run.name(last),
             "holds entries past TVTOTDAT.DAT's total of " +
                 std::to_string(entryTotalOf(run.totalsRecord)) +
                 ", which only a lost TVTOTCLR.DAT knew: restore TVTOTCLR.DAT from the backup");
    }
}

// Without a journal: each entry file by its own bytes, TVTOTCLR.DAT by whether
// it is there. Whole files convert or stay as their bytes say.
std::vector<int> filesByContent(const DataDirectory& directory, const Survey& survey,
                                std::vector<EntryLayout>& layouts) {
    const RunFiles& run = survey.run;
    layouts.assign(static_cast<std::size_t>(run.count()), EntryLayout::Release152);
    for (int index = 1; index < run.count(); ++index) {
        const FileSurvey& found = survey.files[static_cast<std::size_t>(index)];
        // Equal checksums, and then the bytes themselves, made again for it.
        const bool unchanged = found.headChecksum == found.rewrittenChecksum &&
                               run.converted(index, found.head) == found.head;
        layouts[static_cast<std::size_t>(index)] =
            entryLayoutOf(found.head, found.length, run.split.recordsOf(index), unchanged);
    }
    if (const std::vector<int> partly = filesIn(layouts, EntryLayout::PartlyRewritten);
        !partly.empty()) {
        fail(ErrorNumber::BadFileMode, FaultSite::PartlyRewritten, rangesOf(run, partly),
             "partly rewritten (release 2.0 records, then release 1.52 bytes), and no journal "
             "holds the old bytes: restore " +
                 rangesOf(run, partly) + " from the backup");
    }
    if (const std::vector<int> unclear = filesIn(layouts, EntryLayout::Unclear); !unclear.empty()) {
        fail(ErrorNumber::BadFileMode, FaultSite::UnclearLayout, rangesOf(run, unclear),
             "its bytes tell neither release 1.52's layout nor release 2.0's for certain: "
             "restore " +
                 rangesOf(run, unclear) + " from the backup");
    }
    const std::vector<int> old = filesIn(layouts, EntryLayout::Release152);
    const bool anyConverted = old.size() + 1 < static_cast<std::size_t>(run.count());
    const FileSurvey& colors = survey.files[0];
    // TVTOTCLR.DAT is derived data and no evidence: beside release 1.52 files
    // alone it is written anew, as is one that cannot be read; beside
    // converted files it is release 2.0's own, and kept.
    std::vector<int> files;
    if (!colors.present && anyConverted) checkNothingPastTheTotal(directory, survey, layouts);
    if (!anyConverted || !colors.present || (!colors.readable && !old.empty())) files.push_back(0);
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
        for (int index = 0; index < survey.run.count(); ++index) {
            if ((*plan.interrupted)[static_cast<std::size_t>(index)] != FileProgress::Rewritten)
                plan.files.push_back(index);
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
