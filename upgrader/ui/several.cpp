/*
 * Works through a list of directories one at a time, either reporting the state of each or
 * rewriting each, and folds the results into one exit status. A status run stops as soon as
 * standard output fails, since it has nothing else to deliver, while a rewrite goes on past both
 * lost lines and failed directories and remembers them for the end. The ranking of answers is also
 * used for the JSON document, so both forms of --status exit alike.
 */
#include "upgrader/several.h"

#include <algorithm>
#include <filesystem>

#include "errors/fatal_error.h"
#include "system/system.h"
#include "tool/command_line.h"
#include "upgrader/backup.h"
#include "upgrader/data_directory.h"
#include "upgrader/run.h"
#include "upgrader/status.h"

namespace upgrader {
namespace {

// The answers of --status by how much a script must heed them, most first.
constexpr StatusAnswer BySeriousness[] = {StatusAnswer::Failed, StatusAnswer::InProgress,
                                          StatusAnswer::WouldRefuse, StatusAnswer::WouldWrite,
                                          StatusAnswer::NothingToDo};

}  // namespace

// An answer's rank is its place in BySeriousness, not its numeric value, and the lowest rank wins.
// WouldWrite (3) with WouldRefuse (2) gives WouldRefuse. An empty list gives NothingToDo, and a
// value absent from the table ranks last, so it never displaces another.
StatusAnswer mostSerious(const std::vector<StatusAnswer>& answers) {
    const auto rank = [](StatusAnswer answer) {
        return std::find(std::begin(BySeriousness), std::end(BySeriousness), answer) -
               std::begin(BySeriousness);
    };
    StatusAnswer worst = StatusAnswer::NothingToDo;
    for (const StatusAnswer answer : answers)
        if (rank(answer) < rank(worst)) worst = answer;
    return worst;
}

namespace {

// What each way says of a directory it leaves in its layout.
struct WayWords {
    // Compared by address, so it identifies the Way object itself.
    const Way* way;
    std::string_view rewritten;  // "converted to release 2.0's layout"
    std::string_view untouched;  // where there was nothing to do
    std::string_view done;       // in the tally: "converted"
};
const WayWords Words[] = {
    {&Converting, "converted to release 2.0's layout",
     "converted by an earlier run: nothing written", "converted"},
    {&Reverting, "reverted to release 1.52's layout", "release 1.52 data: nothing to revert",
     "reverted"},
};

// The way must be the Converting or Reverting object itself. A copy would match no row, and the
// search result is dereferenced without a test.
const WayWords& wordsOf(const Way& way) {
    return *std::find_if(std::begin(Words), std::end(Words),
                         [&](const WayWords& words) { return words.way == &way; });
}

// Standard output, a line at a time as each directory is done; a line it cannot
// take is a failure of the command.
bool tellLine(std::string_view command, const std::string& line) {
    return console::writeAnswer(command, line + "\n") == 0;
}

// Each directory's backup's name: its last name, made distinct.
std::vector<std::string> backupNames(const std::vector<std::string>& directories) {
    std::vector<std::string> names;
    for (const std::string& directory : directories) {
        std::error_code failed;
        std::string name =
            std::filesystem::weakly_canonical(std::filesystem::path(directory), failed)
                .filename()
                .string();
        // The root directory, for one, has no last name.
        if (failed || name.empty() || name == "." || name == "..") name = "directory";
        const std::string base = name;
        // Each candidate is checked against all names given so far, numbered ones included:
        // directories named TV, TV-2 and TV get TV, TV-2 and TV-3.
        for (int copy = 2; std::find(names.begin(), names.end(), name) != names.end(); ++copy)
            name = base + "-" + std::to_string(copy);
        // One name is added for each directory, in order, so both lists share an index.
        names.push_back(name);
    }
    return names;
}

}  // namespace

int statusOfEach(std::string_view command, const std::vector<std::string>& directories,
                 const Way& exitFor) {
    std::vector<StatusAnswer> answers;
    for (const std::string& directory : directories) {
        const DirectoryStatus found = statusOf(command, directory, exitFor);
        if (!tellLine(command, directory + ": " + found.line))
            return static_cast<int>(StatusAnswer::Failed);
        answers.push_back(found.answer);
    }
    return static_cast<int>(mostSerious(answers));
}

int rewriteEach(std::string_view command, const std::vector<std::string>& directories,
                const Way& way, const RunOptions& options) {
    const WayWords& words = wordsOf(way);
    std::vector<std::string> refused;
    bool lineLost = false;
    // A single directory is backed up straight into the directory named, with no subdirectory.
    const bool backupEach = options.backup && directories.size() > 1;
    const std::vector<std::string> backups =
        backupEach ? backupNames(directories) : std::vector<std::string>{};
    // Done before the loop, so that a backup place that can't be used ends the command with no
    // directory rewritten.
    if (backupEach) {
        try {
            prepareBackups(*options.backup);
        } catch (const console::FatalError& error) {
            console::writeDiagnostic(error.summary(command) + "\n");
            return 1;
        }
    }
    for (std::size_t at = 0; at < directories.size(); ++at) {
        const std::string& directory = directories[at];
        try {
            DataDirectory data = DataDirectory::open(directory);
            NoProgress quiet;
            // A fresh copy for each directory: the wait carries over, while the backup path
            // becomes its own, such as DIR/TV-2.
            RunOptions each = options;
            if (backupEach) each.backup = *options.backup + "/" + backups[at];
            // No list of files is passed, as no question was asked that the plan would have to
            // match.
            const bool rewritten = rewriteDirectory(data, quiet, way, std::nullopt, each);
            lineLost |= !tellLine(
                command, directory + ": " +
                             std::string(rewritten ? words.rewritten : words.untouched) + ".");
        } catch (const console::FatalError& error) {
            // The failure is reported at once and the loop goes on to the next directory.
            console::writeDiagnostic(error.summary(command) + "\n");
            refused.push_back(directory);
        }
    }
    if (directories.size() > 1) {
        // Directories that needed nothing count as done too. Three directories with B failing give
        // "2 converted, 1 refused: B".
        std::string tally =
            std::to_string(directories.size() - refused.size()) + " " + std::string(words.done);
        if (!refused.empty()) {
            tally += ", " + std::to_string(refused.size()) + " refused:";
            for (const std::string& directory : refused) tally += " " + directory;
        }
        lineLost |= !tellLine(command, tally);
    }
    return refused.empty() && !lineLost ? 0 : 1;
}

}  // namespace upgrader
