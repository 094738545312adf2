#include <array>

#include "tool/command_line.h"
#include "tool/tool.h"
#include "upgrader/flow.h"
#include "upgrader/status.h"

namespace {

constexpr std::array<std::string_view, 1> OwnOptions = {"--status"};

constexpr console::ToolDescription Description{
    upgrader::Upgrader.command, TALLY_VERSION, "[--status | --help | --version]",
    "Converts the TALLY VAULT 1.52 data files in the current directory to the release 2.0\n"
    "layout, in place, once you answer Y to its question.\n"
    "\n"
    "  --status   say what the directory holds and what Y would do; write nothing\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "See upgrader(1).\n",
    OwnOptions};

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    if (line.exitStatus) return *line.exitStatus;
    if (line.option) return console::runCommand(upgrader::Upgrader, upgrader::answerStatus);
    return console::runTool(upgrader::Upgrader, upgrader::runUpgrader);
}
