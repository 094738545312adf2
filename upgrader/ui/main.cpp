#include <array>
#include <string>

#include "tool/command_line.h"
#include "tool/tool.h"
#include "upgrader/flow.h"
#include "upgrader/run.h"
#include "upgrader/status.h"

namespace {

constexpr std::array<std::string_view, 1> OwnOptions = {"--status"};

constexpr console::ToolDescription Description{
    upgrader::Upgrader.command,
    TALLY_VERSION,
    "[--status] [DIRECTORY] | --help | --version",
    "Converts the TALLY VAULT 1.52 data files in DIRECTORY (the current directory\n"
    "by default) to the release 2.0 layout, in place, once you answer Y to its\n"
    "question.\n"
    "\n"
    "  --status   say what the directory holds and what Y would do; write nothing\n"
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
    if (line.option) {
        return console::runCommand(upgrader::Upgrader,
                                   [&](std::string_view name, std::string& answer) {
                                       return upgrader::answerStatus(name, directory, answer);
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
