#include "upgrader/status.h"

#include <optional>
#include <string>
#include <vector>

#include "errors/fatal_error.h"
#include "upgrader/data_directory.h"
#include "upgrader/journal.h"
#include "upgrader/run.h"
#include "upgrader/survey.h"

namespace upgrader {
namespace {

struct Answer {
    StatusAnswer status;
    std::string text;
};

std::string entriesOf(const RunFiles& run) {
    const int last = run.count() - 1;
    return "Entries: " + std::to_string(entryTotalOf(run.totalsRecord)) + " in " +
           std::to_string(last) + (last == 1 ? " entry file, " : " entry files, ") +
           run.range(1, last) + ".\n";
}

std::vector<int> filesIn(const std::vector<FileProgress>& progress, FileProgress wanted) {
    std::vector<int> files;
    for (std::size_t index = 0; index < progress.size(); ++index) {
        if (progress[index] == wanted) files.push_back(static_cast<int>(index));
    }
    return files;
}

// What an interrupted run left, and what Y would do to finish it: put back the
// partly rewritten files, then convert those `left`.
std::string interruptedRun(const RunFiles& run, const std::vector<FileProgress>& progress,
                           const std::vector<int>& left) {
    const std::vector<int> rewritten = filesIn(progress, FileProgress::Rewritten);
    const std::vector<int> partly = filesIn(progress, FileProgress::PartlyRewritten);
    std::string out = "State: a run was interrupted (TVUPGRAD.JNL). ";
    out += rewritten.empty() ? std::string("No file was rewritten")
                             : rangesOf(run, rewritten) + " rewritten";
    if (!partly.empty()) out += ", " + rangesOf(run, partly) + " partly";
    out += ".\nY would ";
    if (!partly.empty()) out += "put back " + rangesOf(run, partly) + " from the journal, then ";
    return out +
           (left.empty() ? std::string("remove the journal") : "convert " + rangesOf(run, left)) +
           ".\n";
}

// `out` holds what was found before a refusal.
Answer answerFor(std::string& out) {
    const DataDirectory directory = DataDirectory::open(".");
    const Survey survey = surveyDirectory(directory);
    out += entriesOf(survey.run);
    const std::optional<Journal::Examined> journal = Journal::examine(directory, survey);
    if (journal && journal->inProgress) {
        return {StatusAnswer::InProgress,
                out +
                    "State: a run is in progress.\nY would stop with \"Permission denied\": "
                    "another upgrader is working on this directory.\n"};
    }
    std::vector<int> files;
    if (journal) {
        files = filesToConvert(survey, &journal->progress);
        out += interruptedRun(survey.run, journal->progress, files);
    } else {
        switch (dataStateOf(survey)) {
            case DataState::Release152:
                out += "State: release 1.52 data.\nY would write TVTOTCLR.DAT and convert " +
                       survey.run.range(1, survey.run.count() - 1) + ".\n";
                files = filesToConvert(survey, nullptr);
                break;
            case DataState::Converted:
                return {StatusAnswer::NothingToDo,
                        out + "State: converted by an earlier run.\nY would write nothing.\n"};
            case DataState::Mixed:
                return {StatusAnswer::WouldRefuse,
                        out +
                            "State: not one any run leaves: TVTOTCLR.DAT, no journal, and entry "
                            "files of both releases: " +
                            mixedFilesOf(survey) +
                            ".\nY would write nothing and stop with \"Bad file mode\": restore "
                            "the whole directory from the backup.\n"};
        }
    }
    checkRoom(directory, survey, files, journal ? journal->size : 0);
    return {StatusAnswer::WouldConvert, out};
}

}  // namespace

int answerStatus(std::string_view command, std::string& answer) {
    Answer found;
    std::string out;
    try {
        found = answerFor(out);
    } catch (const console::FatalError& error) {
        std::string why = error.diagnostic(command);
        why.pop_back();  // its line end
        found = {StatusAnswer::WouldRefuse,
                 out + "Y would stop with \"" + std::string(error.what()) +
                     "\" and change nothing (" + why + "): see upgrader(1).\n"};
    }
    answer = std::move(found.text);
    return static_cast<int>(found.status);
}

}  // namespace upgrader
