/*
 * Turns one command line into one job and returns its exit status. The options and operands are
 * read first, with any unusable --wait value turned away, and then a chain of tests picks the job:
 * JSON status, plain status, a rewrite of several directories, a revert of one, and last the
 * conversion on the console. Each branch returns, so the order of the tests decides which job wins
 * where options are combined. The jobs share the chosen way and, where they write, the run
 * options.
 */
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tool/command_line.h"
#include "tool/tool.h"
#include "upgrader/data_directory.h"
#include "upgrader/flow.h"
#include "upgrader/revert.h"
#include "upgrader/run.h"
#include "upgrader/several.h"
#include "upgrader/status.h"
#include "upgrader/status_json.h"

namespace {

// These lists mirror one another: where one option lists a second, the second lists the first, as
// --wait and --backup do. A new option has to be entered on both sides to keep that so.
constexpr std::array<std::string_view, 2> WithStatus = {"--revert", "--json"};
constexpr std::array<std::string_view, 5> WithRevert = {"--status", "--yes", "--wait", "--json",
                                                        "--backup"};
constexpr std::array<std::string_view, 2> WithJson = {"--status", "--revert"};
constexpr std::array<std::string_view, 3> WithBackup = {"--revert", "--yes", "--wait"};
constexpr std::array<std::string_view, 3> WithYes = {"--revert", "--wait", "--backup"};
constexpr std::array<std::string_view, 3> WithWait = {"--revert", "--yes", "--backup"};
// The third field of --json names --status, the option the usage text shows it under. --wait may
// stand bare or carry a value, while --backup must carry one.
constexpr std::array<console::OwnOption, 6> OwnOptions = {{
    {"--status", WithStatus},
    {"--json", WithJson, "--status"},
    {"--revert", WithRevert},
    {"--yes", WithYes},
    {"--wait", WithWait, {}, console::OptionValue::Optional},
    {"--backup", WithBackup, {}, console::OptionValue::Required},
}};
// Options that take several directories: none of them draws a screen or asks.
constexpr std::array<std::string_view, 2> WithSeveral = {"--status", "--yes"};

constexpr console::ToolDescription Description{
    upgrader::Upgrader.command,
    TALLY_VERSION,
    "[--status [--json]|--yes] [--revert] [--wait[=S]] [--backup=DIR]\n"
    "       [DIRECTORY...]\n"
    "       upgrader --help | --version",
    "Converts the TALLY VAULT 1.52 data files in DIRECTORY (the current directory\n"
    "by default) to the release 2.0 layout, in place, once you answer Y to its\n"
    "question.\n"
    "\n"
    "  --status   say what the directory holds and what Y and --revert would do;\n"
    "             write nothing (with --revert, its exit status is --revert's)\n"
    "  --json     with --status: the same as one JSON document (see upgrader(1))\n"
    "  --revert   put converted data back into the release 1.52 layout, where\n"
    "             nothing would be lost, once you answer y\n"
    "  --yes      go on without asking (for scripts)\n"
    "  --wait[=S] where another upgrader holds the directory, wait for it (up to\n"
    "             S seconds) instead of stopping\n"
    "  --backup=DIR\n"
    "             before the first write, copy the directory into DIR (new or\n"
    "             empty), each copy checked\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "With --status or --yes, several directories: a line for each, one after\n"
    "another. See upgrader(1).\n",
    OwnOptions,
    "DIRECTORY",
    WithSeveral};

// --wait's seconds: digits alone, a day at the most.
std::optional<upgrader::LockWait> lockWaitOf(const console::CommandLine& line) {
    // An empty result from this function means a value that can't be used, so a missing --wait has
    // to return NoWait instead.
    if (!line.has("--wait")) return upgrader::NoWait;
    const std::optional<std::string_view> given = line.valueOf("--wait");
    // A bare --wait asks to wait but sets no number of seconds.
    if (!given) return upgrader::LockWait{true, std::nullopt};
    constexpr long LongestWait = 24 * 60 * 60;
    long seconds = 0;
    for (const char digit : *given) {
        if (digit < '0' || digit > '9') return std::nullopt;
        // The limit is tested after each digit, so seconds is at most 86400 before it is
        // multiplied and a long row of digits can't overflow. 86400 is accepted; 86401 is turned
        // away at its last digit.
        seconds = seconds * 10 + (digit - '0');
        if (seconds > LongestWait) return std::nullopt;
    }
    return upgrader::LockWait{true, std::chrono::seconds(seconds)};
}

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    // A status set here means that reading the line has already settled the outcome, so no job is
    // started.
    if (line.exitStatus) return *line.exitStatus;
    const std::optional<upgrader::LockWait> wait = lockWaitOf(line);
    // The value can be dereferenced here, because lockWaitOf fails only after it has found one.
    if (!wait)
        return console::usageError(Description, "--wait=" + std::string(*line.valueOf("--wait")));
    const std::optional<std::string_view> backupTo = line.valueOf("--backup");
    const upgrader::RunOptions options{
        *wait, backupTo ? std::optional<std::string>(*backupTo) : std::nullopt};
    std::vector<std::string> directories(line.operands.begin(), line.operands.end());
    // The list is never empty from here on, which front() below relies on.
    if (directories.empty()) directories.emplace_back(".");
    const bool several = directories.size() > 1;
    const std::string& directory = directories.front();
    // A reference and not a copy: the tables of words and names find a way by its address.
    const upgrader::Way& way = line.has("--revert") ? upgrader::Reverting : upgrader::Converting;
    // Tested before --status, which accompanies it: the other way round, the plain lines would be
    // given and this branch never reached.
    if (line.has("--json")) {
        return console::runCommand(
            upgrader::Upgrader, [&](std::string_view name, std::string& answer) {
                return upgrader::statusAsJson(name, directories, way, answer);
            });
    }
    if (line.has("--status")) {
        if (several) {
            // The answer string goes unused, as statusOfEach writes each line itself once it has
            // it.
            return console::runCommand(upgrader::Upgrader, [&](std::string_view name, auto&) {
                return upgrader::statusOfEach(name, directories, way);
            });
        }
        return console::runCommand(upgrader::Upgrader,
                                   [&](std::string_view name, std::string& answer) {
                                       return upgrader::answerStatus(name, directory, answer, way);
                                   });
    }
    // Tested before --revert so that several directories to revert go to rewriteEach too, with the
    // way telling it which layout to write.
    if (several) {
        return console::runCommand(upgrader::Upgrader, [&](std::string_view name, auto&) {
            return upgrader::rewriteEach(name, directories, way, options);
        });
    }
    if (line.has("--revert")) {
        return console::runCommand(
            upgrader::Upgrader, [&](std::string_view name, std::string& answer) {
                // Here --yes only drops the question; revertCommand still does the waiting and the
                // backup that the options ask for.
                return upgrader::revertCommand(name, directory, line.has("--yes"), options, answer);
            });
    }
    // A directory that is not there is said before the question is asked; the
    // question waits for another run, where --wait asks it to.
    if (const int failed = console::runCommand(upgrader::Upgrader, [&](auto, std::string&) {
            upgrader::checkDirectory(directory);
            upgrader::DataDirectory::open(directory).awaitUnlocked(*wait);
            return 0;
        })) {
        // Any status but 0 ends the program before the console is taken over.
        return failed;
    }
    // Only the backup is handed on from the options, since the wait has been spent above.
    return console::runTool(upgrader::Upgrader, [&](console::TextConsole& textConsole) {
        return upgrader::runUpgrader(textConsole, directory, line.has("--yes"), options.backup);
    });
}
