#include <array>
#include <string>

#include "tool/command_line.h"
#include "tool/tool.h"
#include "upgrader/flow.h"
#include "upgrader/revert.h"
#include "upgrader/run.h"
#include "upgrader/status.h"

namespace {

constexpr std::array<std::string_view, 1> WithStatus = {"--revert"};
constexpr std::array<std::string_view, 2> WithRevert = {"--status", "--yes"};
constexpr std::array<std::string_view, 1> WithYes = {"--revert"};
constexpr std::array<console::OwnOption, 3> OwnOptions = {{
    {"--status", WithStatus},
    {"--revert", WithRevert},
    {"--yes", WithYes, "--revert"},
}};

constexpr console::ToolDescription Description{
    upgrader::Upgrader.command,
    TALLY_VERSION,
    "[--status] [--revert [--yes]] [DIRECTORY] | --help | --version",
    "Converts the TALLY VAULT 1.52 data files in DIRECTORY (the current directory\n"
    "by default) to the release 2.0 layout, in place, once you answer Y to its\n"
    "question.\n"
    "\n"
    "  --status   say what the directory holds and what Y and --revert would do;\n"
    "             write nothing (with --revert, its exit status is --revert's)\n"
    "  --revert   put converted data back into the release 1.52 layout, where\n"
    "             nothing would be lost, once you answer y\n"
    "  --yes      with --revert: go on without asking (for scripts)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "See upgrader(1).\n",
    OwnOptions,
    "DIRECTORY"};

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    if (line.exitStatus) return *line.exitStatus;
    const std::string directory(line.operand.value_or("."));
    if (line.has("--status")) {
        const upgrader::Way& exitFor =
            line.has("--revert") ? upgrader::Reverting : upgrader::Converting;
        return console::runCommand(
            upgrader::Upgrader, [&](std::string_view name, std::string& answer) {
                return upgrader::answerStatus(name, directory, answer, exitFor);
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
        return upgrader::runUpgrader(textConsole, directory);
    });
}
