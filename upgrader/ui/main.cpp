#include <array>
#include <string>
#include <vector>

#include "tool/command_line.h"
#include "tool/tool.h"
#include "upgrader/flow.h"
#include "upgrader/revert.h"
#include "upgrader/run.h"
#include "upgrader/several.h"
#include "upgrader/status.h"

namespace {

constexpr std::array<std::string_view, 1> WithStatus = {"--revert"};
constexpr std::array<std::string_view, 2> WithRevert = {"--status", "--yes"};
constexpr std::array<std::string_view, 1> WithYes = {"--revert"};
constexpr std::array<console::OwnOption, 3> OwnOptions = {{
    {"--status", WithStatus},
    {"--revert", WithRevert},
    {"--yes", WithYes},
}};
// Options that take several directories: none of them draws a screen or asks.
constexpr std::array<std::string_view, 2> WithSeveral = {"--status", "--yes"};

constexpr console::ToolDescription Description{
    upgrader::Upgrader.command,
    TALLY_VERSION,
    "[--status|--yes] [--revert] [DIRECTORY...] | --help | --version",
    "Converts the TALLY VAULT 1.52 data files in DIRECTORY (the current directory\n"
    "by default) to the release 2.0 layout, in place, once you answer Y to its\n"
    "question.\n"
    "\n"
    "  --status   say what the directory holds and what Y and --revert would do;\n"
    "             write nothing (with --revert, its exit status is --revert's)\n"
    "  --revert   put converted data back into the release 1.52 layout, where\n"
    "             nothing would be lost, once you answer y\n"
    "  --yes      go on without asking (for scripts)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "With --status or --yes, several directories: a line for each, one after\n"
    "another. See upgrader(1).\n",
    OwnOptions,
    "DIRECTORY",
    WithSeveral};

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    if (line.exitStatus) return *line.exitStatus;
    std::vector<std::string> directories(line.operands.begin(), line.operands.end());
    if (directories.empty()) directories.emplace_back(".");
    const bool several = directories.size() > 1;
    const std::string& directory = directories.front();
    const upgrader::Way& way = line.has("--revert") ? upgrader::Reverting : upgrader::Converting;
    if (line.has("--status")) {
        if (several) {
            return console::runCommand(upgrader::Upgrader, [&](std::string_view name, auto&) {
                return upgrader::statusOfEach(name, directories, way);
            });
        }
        return console::runCommand(upgrader::Upgrader,
                                   [&](std::string_view name, std::string& answer) {
                                       return upgrader::answerStatus(name, directory, answer, way);
                                   });
    }
    if (several) {
        return console::runCommand(upgrader::Upgrader, [&](std::string_view name, auto&) {
            return upgrader::rewriteEach(name, directories, way);
        });
    }
    if (line.has("--revert")) {
        return console::runCommand(
            upgrader::Upgrader, [&](std::string_view name, std::string& answer) {
                return upgrader::revertCommand(name, directory, line.has("--yes"), answer);
            });
    }
    // A directory that is not there is said before the question is asked.
    if (const int failed = console::runCommand(upgrader::Upgrader, [&](auto, std::string&) {
            upgrader::checkDirectory(directory);
            return 0;
        })) {
        return failed;
    }
    return console::runTool(upgrader::Upgrader, [&](console::TextConsole& textConsole) {
        return upgrader::runUpgrader(textConsole, directory, line.has("--yes"));
    });
}
