/*
 * Puts into words what converting a data directory, and reverting it, would do, together with the
 * state the directory is in. statusOf drives it: it plans the conversion, words the outcome, moves
 * the survey out of that plan and hands it to the revert plan. Each plan's outcome is a variant,
 * and the helpers visit it to build the entries, state and action sentences. Findings have to be
 * copied from a plan before its survey is moved out. The full text carries both directions, while
 * the status, the one-line form and the file list follow the way the caller chose.
 */
#include "upgrader/status.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "errors/fatal_error.h"
#include "system/system.h"
#include "upgrader/data_directory.h"
#include "upgrader/fault_sites.h"
#include "upgrader/journal.h"
#include "upgrader/plan.h"
#include "upgrader/run_record.h"
#include "upgrader/survey.h"

namespace upgrader {
namespace {

// An answer in its parts, each a line or more: what the entries are, the
// state, and what the run would do (for --revert, that alone).
struct Answer {
    // An Answer that nobody fills in counts as a failure, not as a success.
    StatusAnswer status = StatusAnswer::Failed;
    std::string entries;
    std::string state;
    std::string action;
    // The parts are joined without separators, so each must be empty or end in its own newline.
    std::string text() const { return entries + state + action; }
};

// "250 in 3 entry files, TV1.DAT to TV3.DAT", the total's source (`by`) after it.
std::string entriesIn(const RunFiles& run, std::string_view by = {}) {
    // Entry files are numbered from 1, so the number of the last one is also their count: a last
    // entry of 3 gives "3 entry files, TV1.DAT to TV3.DAT".
    const int last = run.lastEntry().entryNumber();
    return std::to_string(entryTotalOf(run.totalsFields)) + std::string(by) + " in " +
           std::to_string(last) + (last == 1 ? " entry file, " : " entry files, ") +
           run.range(RunFile::entry(1), run.lastEntry());
}

std::string entriesOf(const RunFiles& run) { return "Entries: " + entriesIn(run) + ".\n"; }

// Both totals, where TVTOTCLR.DAT's (which --revert reads) is not TVTOTDAT.DAT's
// (which the conversion reads): release 2.0 added or removed entries since.
std::string entriesOf(const RunFiles& converting, const RunFiles& reverting) {
    // Only the totals are compared. Where they agree, one line serves both directions and no
    // source is named.
    if (entryTotalOf(converting.totalsFields) == entryTotalOf(reverting.totalsFields))
        return entriesOf(converting);
    // With totals of 250 and 260 the line reads "Entries: 250 by TVTOTDAT.DAT in ...; 260 by
    // TVTOTCLR.DAT, which --revert reads, in ...", each half with its own file range.
    return "Entries: " + entriesIn(converting, " by TVTOTDAT.DAT") + "; " +
           entriesIn(reverting, " by TVTOTCLR.DAT, which --revert reads,") + ".\n";
}

// Picks the run's files whose progress is `wanted`, in the run's order, which rangesOf needs to
// join neighbours into ranges. `progress` is indexed by slot without a check, so it must have an
// element for every file of the run.
std::vector<RunFile> filesIn(const RunFiles& run, const std::vector<FileProgress>& progress,
                             FileProgress wanted) {
    std::vector<RunFile> files;
    for (const RunFile file : run.all()) {
        if (progress[file.slot()] == wanted) files.push_back(file);
    }
    return files;
}

// What an interrupted run left, and what Y would do to finish it: put back the
// partly rewritten files, then convert those `left`.
Answer interruptedRun(const RunFiles& run, const std::vector<FileProgress>& progress,
                      const std::vector<RunFile>& left) {
    const std::vector<RunFile> rewritten = filesIn(run, progress, FileProgress::Rewritten);
    const std::vector<RunFile> partly = filesIn(run, progress, FileProgress::InRewrite);
    std::string state = "State: a run was interrupted (TVUPGRAD.JNL). ";
    // Each ternary wraps its literal in std::string so that both branches have one type. The words
    // "No file was rewritten" can still be followed by ", TV1.DAT partly" when the run broke off
    // within its first file.
    state += rewritten.empty() ? std::string("No file was rewritten")
                               : rangesOf(run, rewritten) + " rewritten";
    if (!partly.empty()) state += ", " + rangesOf(run, partly) + " partly";
    std::string action = "Y would ";
    if (!partly.empty()) action += "put back " + rangesOf(run, partly) + " from the journal, then ";
    // With nothing left to convert, the journal itself is the remaining work, so the sentence
    // still names an action.
    action += left.empty() ? std::string("remove the journal") : "convert " + rangesOf(run, left);
    // The entries part stays empty here; describe fills it in, since it has already worded it from
    // the plan.
    return {StatusAnswer::WouldWrite, {}, state + ".\n", action + ".\n"};
}

// What the entry files are by their bytes, where no journal tells.
std::string layoutsOf(const RunFiles& run, const std::vector<EntryLayout>& layouts,
                      bool colorsPresent) {
    std::vector<RunFile> old;
    std::vector<RunFile> converted;
    for (const RunFile file : run.all()) {
        // Two groups only: whatever is not Release152 counts as converted. The totals file is
        // passed over because it has no entry layout.
        if (file.isEntry())
            (layouts[file.slot()] == EntryLayout::Release152 ? old : converted).push_back(file);
    }
    // Tested before the missing TVTOTCLR.DAT is worded: where no file is converted yet, its
    // absence is not worth a remark. It is mentioned only beside converted files.
    if (converted.empty()) return "State: release 1.52 data.\n";
    const std::string noColors = colorsPresent ? "" : ", and no TVTOTCLR.DAT";
    if (old.empty()) return "State: converted by an earlier run" + noColors + ".\n";
    return "State: " + rangesOf(run, converted) + " converted, " + rangesOf(run, old) +
           " release 1.52 data" + noColors + ".\n";
}

// "Y would write TVTOTCLR.DAT and convert TV1.DAT to TV3.DAT."
std::string writesOf(const RunFiles& run, const std::vector<RunFile>& files) {
    std::vector<RunFile> entries(files.begin(), files.end());
    // Only the front is looked at, so a totals file must come first in `files`. It is taken out
    // because it is written, not converted, and gets a verb of its own.
    const bool colors = !entries.empty() && entries.front().isTotals();
    if (colors) entries.erase(entries.begin());
    std::string out = colors ? "write TVTOTCLR.DAT" : "";
    if (!entries.empty()) out += (colors ? " and convert " : "convert ") + rangesOf(run, entries);
    return out;
}

// What the directory holds where Y would stop, by where it would: the state a
// refusal shows, so that every answer has its "State:" line.
struct RefusedState {
    // The key stateOf looks up: the site is compared with the offset of the refusal's location.
    FaultSite site;
    std::string_view state;
};
// Searched from the top, first match wins. SurveyFile and OpenFile share their words because the
// survey opens TVTOTDAT.DAT under OpenFile and the run's other files under SurveyFile. A new site
// that can stop a plan needs a row here to get a state more exact than the general one.
constexpr RefusedState RefusedStates[] = {
    {FaultSite::CutShortNoJournal, "an entry file partly rewritten, and no journal"},
    {FaultSite::UnclearLayout, "an entry file of neither layout for certain"},
    {FaultSite::PastTheTotal, "entries past TVTOTDAT.DAT's total, and no TVTOTCLR.DAT"},
    {FaultSite::JournalRefused, "a journal this run cannot finish (TVUPGRAD.JNL)"},
    {FaultSite::JournalMismatch, "a run was interrupted (TVUPGRAD.JNL), and a file changed since"},
    {FaultSite::LockHeld, "a run is in progress"},
    {FaultSite::JournalOpen, "a directory that takes no new file"},
    {FaultSite::NoRoom, "too little room on the disk for the run"},
    {FaultSite::RevertPartly, "release 1.52 data beside converted files"},
    {FaultSite::RevertField7, "converted data that release 1.52 cannot hold"},
    {FaultSite::RevertNoSource, "converted data, and no whole TVTOTCLR.DAT"},
    {FaultSite::RevertTotals, "release 1.52 data, and a TVTOTCLR.DAT of other totals"},
    {FaultSite::ForeignJournal, "a journal of another user"},
    {FaultSite::ForeignTotals, "a TVTOTCLR.DAT of another user"},
    {FaultSite::SurveyFile, "a data file missing, or not to be opened or written"},
    {FaultSite::OpenFile, "a data file missing, or not to be opened or written"},
};

std::string stateOf(const console::FatalError& refusal) {
    for (const RefusedState& refused : RefusedStates) {
        // The segment is compared too, since an offset alone could equal that of a fault raised
        // outside the upgrader.
        if (refusal.where().segment == UpgraderSegment &&
            refusal.where().offset == static_cast<std::uint16_t>(refused.site))
            return "State: " + std::string(refused.state) + ".\n";
    }
    // Reached by refusals without a row, such as SameFile, and by errors of another segment. It
    // keeps the promise that each refusal has a "State:" line.
    return "State: a file that cannot be used as it is.\n";
}

// The line of a plan that stops: the refusal, and each thing it names.
std::string refusalOf(const console::FatalError& refusal, std::string_view command,
                      std::string_view who) {
    std::string out = std::string(who) + " would stop with \"" + refusal.what() +
                      "\" and change nothing (" + refusal.summary(command) +
                      "): see upgrader(1).\n";
    // One indented line for each thing named. These follow the first line, so statusOf's one-line
    // form, which cuts at the first newline, leaves them out.
    for (const console::FatalError::Instance& instance : refusal.instances()) {
        out += "  " + instance.subject + " " + instance.what + "\n";
    }
    return out;
}

// "Entries: ..." where the plan looked at the files.
std::string entriesOf(const StatusPlan& plan) {
    // The pointer leads into `plan` and owns nothing. A refusal or a run in progress may have no
    // survey, because the plan can stop before the files are looked at; null then stands for that
    // and the entries line is dropped.
    const Survey* survey =
        std::visit(Visit{[](const NothingToDo& p) { return &p.survey; },
                         [](const Refusal& p) { return p.survey ? &*p.survey : nullptr; },
                         [](const InProgress& p) { return p.survey ? &*p.survey : nullptr; },
                         [](const Rewrite& p) { return &p.survey; }},
                   plan.outcome);
    return survey ? entriesOf(survey->run) : "";
}

// What --revert would do, after what Y would (`forwardRefusal`, where Y would
// stop): the same findings, the other way.
Answer describeRevert(const StatusPlan& plan, const std::optional<std::string>& forwardRefusal,
                      std::string_view command) {
    return std::visit(
        Visit{
            [](const InProgress&) {
                // Entries and state stay empty in each answer of this function: the text prints
                // them once, from the conversion's answer. The word "likewise" leans on Y's line
                // standing before this one.
                return Answer{StatusAnswer::InProgress, {}, {}, "--revert would stop likewise.\n"};
            },
            [&](const Refusal& refusal) {
                // An empty `forwardRefusal` equals no string, so where Y would go ahead, the
                // revert's refusal is spelled out in full. The summaries are compared, which means
                // both must be made with the same `command`.
                if (forwardRefusal == refusal.error.summary(command)) {
                    return Answer{
                        StatusAnswer::WouldRefuse, {}, {}, "--revert would stop likewise.\n"};
                }
                return Answer{StatusAnswer::WouldRefuse,
                              {},
                              {},
                              refusalOf(refusal.error, command, "--revert")};
            },
            [](const NothingToDo&) {
                return Answer{
                    StatusAnswer::NothingToDo,
                    {},
                    {},
                    "--revert would write nothing: release 1.52 data, and no TVTOTCLR.DAT.\n"};
            },
            [](const Rewrite& rewrite) {
                const RunFiles& run = rewrite.survey.run;
                std::string out = "--revert would ";
                // Present only when a journal tells how far a run came. Files caught in
                // mid-rewrite are put back before the rest is worked on, so that step is worded
                // first.
                if (rewrite.interrupted) {
                    const std::vector<RunFile> partly =
                        filesIn(run, *rewrite.interrupted, FileProgress::InRewrite);
                    if (!partly.empty())
                        out += "put back " + rangesOf(run, partly) + " from the journal, then ";
                }
                return Answer{
                    StatusAnswer::WouldWrite,
                    {},
                    {},
                    out + revertWrites(run, rewrite.files, rewrite.removesSource) + ".\n"};
            }},
        plan.outcome);
}

Answer describe(const StatusPlan& plan, std::string_view command) {
    const std::string out = entriesOf(plan);
    return std::visit(
        Visit{[&](const InProgress& holder) {
                  std::string who;
                  // The user is shown only along with a process, as in " (process 412, user 0)".
                  // With no process known, the sentence ends at "this directory".
                  if (holder.process) {
                      who = " (process " + std::to_string(*holder.process);
                      if (holder.user) who += ", user " + std::to_string(*holder.user);
                      who += ")";
                  }
                  return Answer{StatusAnswer::InProgress, out, "State: a run is in progress.\n",
                                "Y would stop with \"Permission denied\": another upgrader is "
                                "working on this directory" +
                                    who + ".\n"};
              },
              [&](const Refusal& refusal) {
                  return Answer{StatusAnswer::WouldRefuse, out, stateOf(refusal.error),
                                refusalOf(refusal.error, command, "Y")};
              },
              [&](const NothingToDo&) {
                  return Answer{StatusAnswer::NothingToDo, out,
                                "State: converted by an earlier run.\n",
                                "Y would write nothing.\n"};
              },
              [&](const Rewrite& rewrite) {
                  const RunFiles& run = rewrite.survey.run;
                  // With a journal, its progress decides the wording; the layouts read from the
                  // bytes are used only where there is none.
                  if (rewrite.interrupted) {
                      Answer answer = interruptedRun(run, *rewrite.interrupted, rewrite.files);
                      answer.entries = out;
                      return answer;
                  }
                  return Answer{StatusAnswer::WouldWrite, out,
                                layoutsOf(run, rewrite.layouts,
                                          rewrite.survey.of(RunFile::writtenTotals()).present),
                                "Y would " + writesOf(run, rewrite.files) + ".\n"};
              }},
        plan.outcome);
}

// The refusal's summary, where the plan is one.
std::optional<std::string> refusalSummary(const StatusPlan& plan, std::string_view command) {
    // Empty when Y would not stop, which is how describeRevert tells the two cases apart.
    if (const auto* refusal = std::get_if<Refusal>(&plan.outcome))
        return refusal->error.summary(command);
    return std::nullopt;
}

// "Last run: a conversion on 2027-01-04 14:17 UTC, as user 0, which wrote
// TVTOTCLR.DAT, TV1.DAT, TV2.DAT and TV3.DAT."
std::string lastRunOf(const RunRecord& record) {
    return std::string("Last run: ") + std::string(record.way->runName) + " on " +
           sys::utcMinute(record.when) + ", as user " + std::to_string(record.user) +
           ", which wrote " + record.writtenFiles() + ".\n";
}

// The survey a plan made, taken out of it.
std::optional<Survey> surveyOf(StatusPlan&& plan) {
    // Moves the survey out, so the plan's outcome must not be read for its files or entries
    // afterwards. The lambdas for NothingToDo and Rewrite name their return type because they hold
    // a plain Survey, and std::visit needs one type from all four.
    return std::visit(
        Visit{[](NothingToDo& p) -> std::optional<Survey> { return std::move(p.survey); },
              [](Refusal& p) { return std::move(p.survey); },
              [](InProgress& p) { return std::move(p.survey); },
              [](Rewrite& p) -> std::optional<Survey> { return std::move(p.survey); }},
        plan.outcome);
}

// Turns a FatalError into a plan that refuses, so the caller meets one kind of result. `room` is
// set only when there is something to rewrite; otherwise it keeps what the caller passed.
StatusPlan statusPlan(const std::string& path, const Way& way, Survey* earlier,
                      std::optional<Room>& room) {
    try {
        DataDirectory directory = DataDirectory::open(path);
        StatusPlan plan = planForStatus(directory, way, earlier);
        // A refusal returned by the planner is given the directory's path here; an error caught
        // below is kept as it was thrown.
        if (auto* refusal = std::get_if<Refusal>(&plan.outcome))
            refusal->error = refusal->error.inDirectory(path);
        if (const auto* rewrite = std::get_if<Rewrite>(&plan.outcome))
            room = roomFor(directory, rewrite->survey, rewrite->files, rewrite->journalSize);
        return plan;
    } catch (const console::FatalError& error) {
        // A failure in roomFor lands here too and replaces the finished plan, so its survey and
        // last run are lost with it.
        return {&way, std::nullopt, Refusal{error, std::nullopt}};
    }
}

// The run's files as the plan found them.
std::vector<FileStatus> filesOf(const StatusPlan& plan) {
    // All three point into `plan` and stay null where the outcome has no such part. Only a Rewrite
    // sets `written`, so for the other outcomes no file is marked as written.
    const Survey* survey = nullptr;
    const std::vector<EntryLayout>* layouts = nullptr;
    const std::vector<RunFile>* written = nullptr;
    std::visit(Visit{[&](const NothingToDo& p) {
                         survey = &p.survey;
                         layouts = &p.layouts;
                     },
                     [&](const Refusal& p) { survey = p.survey ? &*p.survey : nullptr; },
                     [&](const InProgress& p) { survey = p.survey ? &*p.survey : nullptr; },
                     [&](const Rewrite& p) {
                         survey = &p.survey;
                         layouts = &p.layouts;
                         written = &p.files;
                     }},
               plan.outcome);
    std::vector<FileStatus> files;
    // Without a survey not even the number of files is known, so the list is empty.
    if (!survey) return files;
    for (const RunFile file : survey->run.all()) {
        const FileSurvey& found = survey->of(file);
        FileStatus status{survey->run.name(file), found.present, found.length, std::nullopt, false};
        // The layout stays unset for the totals file, for outcomes that carry no layouts, and for
        // a slot past the end of the list.
        if (file.isEntry() && layouts && file.slot() < layouts->size())
            status.layout = (*layouts)[file.slot()];
        status.written =
            written && std::find(written->begin(), written->end(), file) != written->end();
        files.push_back(std::move(status));
    }
    return files;
}

}  // namespace

std::string revertWrites(const RunFiles& run, const std::vector<RunFile>& files,
                         bool removesSource) {
    // The steps are worded in a fixed order, whatever the order of `files`: totals, entry files,
    // removal. With the totals, TV1 to TV3 and `removesSource`, the result is "write TVTOTDAT.DAT,
    // revert TV1.DAT to TV3.DAT to release 1.52's layout and remove TVTOTCLR.DAT".
    std::vector<std::string> steps;
    std::vector<RunFile> entries;
    for (const RunFile file : files) {
        if (file.isTotals()) {
            steps.push_back("write TVTOTDAT.DAT");
        } else {
            entries.push_back(file);
        }
    }
    if (!entries.empty()) {
        steps.push_back("revert " + rangesOf(run, entries) + " to release 1.52's layout");
    }
    if (removesSource) steps.push_back("remove TVTOTCLR.DAT");
    // No steps means that the files are done and the journal alone remains.
    return steps.empty() ? std::string("remove the journal") : listOf(steps);
}

DirectoryStatus statusOf(std::string_view command, const std::string& directory,
                         const Way& exitFor) {
    // Compares addresses, not contents: the caller must pass the Converting object itself, as a
    // copy of it would be taken for the revert.
    const bool forward = &exitFor == &Converting;
    DirectoryStatus found;
    // One plan at a time, each file read once: the second plan takes the heads
    // the first one's survey read.
    Answer converting;
    std::optional<std::string> forwardRefusal;
    std::string lastRun;
    // Declared outside the block because the revert plan gets a pointer to it after the forward
    // plan is gone.
    std::optional<Survey> read;
    const auto takeFindings = [&](const StatusPlan& plan, std::optional<Room>& room) {
        found.files = filesOf(plan);
        found.room = std::move(room);
        if (const auto* refusal = std::get_if<Refusal>(&plan.outcome))
            found.refusal = refusal->error;
    };
    {
        std::optional<Room> room;
        StatusPlan forwardPlan = statusPlan(directory, Converting, nullptr, room);
        converting = describe(forwardPlan, command);
        forwardRefusal = refusalSummary(forwardPlan, command);
        if (forwardPlan.lastRun) lastRun = lastRunOf(*forwardPlan.lastRun);
        found.lastRun = forwardPlan.lastRun;
        if (forward) takeFindings(forwardPlan, room);
        // Must come last in this block: the description and the file list above still read the
        // survey that is moved out here.
        read = surveyOf(std::move(forwardPlan));
    }
    std::optional<Room> room;
    // headFrom moves matching heads out of the earlier survey, so from here on only the run in
    // `read` is relied on, not its file heads.
    StatusPlan backward = statusPlan(directory, Reverting, read ? &*read : nullptr, room);
    const Answer reverting = describeRevert(backward, forwardRefusal, command);
    if (!forward) takeFindings(backward, room);
    // Again after takeFindings, which needs the survey still in the plan. Both surveys must exist,
    // as the two totals cannot be compared with one of them missing.
    if (const std::optional<Survey> revertRead = surveyOf(std::move(backward));
        read && revertRead && !converting.entries.empty()) {
        converting.entries = entriesOf(read->run, revertRead->run);
    }
    const Answer& chosen = forward ? converting : reverting;
    // A run in progress is in progress for either.
    found.answer =
        converting.status == StatusAnswer::InProgress ? converting.status : chosen.status;
    // Both directions are printed whichever was chosen, and in this order, since the revert's
    // "likewise" refers back to Y's sentence.
    found.text = converting.text() + reverting.text() + lastRun;
    // The line: the state without its label, and the chosen way's first line.
    const auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    found.state = firstLine(converting.state);
    if (found.state.starts_with("State: "))
        found.state.erase(0, std::string_view("State: ").size());
    // Only the final full stop goes, because the one-line form adds its own ". " between state and
    // action; a full stop inside the state remains.
    if (found.state.ends_with('.')) found.state.pop_back();
    found.action = firstLine(chosen.action);
    // "--revert would stop likewise" says nothing without Y's line: its words.
    constexpr std::string_view ForwardWould = "Y would";
    // Here "--revert would stop likewise." becomes "--revert would" plus what follows "Y would" in
    // the conversion's first line, for example " stop with "Permission denied": another upgrader
    // is working on this directory.".
    if (!forward && found.action.ends_with(" likewise.") &&
        converting.action.starts_with(ForwardWould))
        found.action = "--revert would" + firstLine(converting.action).substr(ForwardWould.size());
    found.line = found.state.empty() ? found.action : found.state + ". " + found.action;
    return found;
}

int answerStatus(std::string_view command, const std::string& directory, std::string& answer,
                 const Way& exitFor) {
    DirectoryStatus found = statusOf(command, directory, exitFor);
    answer = std::move(found.text);
    // The enumerator's number is the result, so renumbering StatusAnswer changes what callers
    // receive.
    return static_cast<int>(found.answer);
}

}  // namespace upgrader
