/*
 * Passes through three gates in order: reading the command line, checking the printer's name, and
 * running the interactive tool. The first two can end the program with a status of their own;
 * otherwise the last one gives the exit status.
 */
#include <string>

#include "lpindent/flow.h"
#include "lpindent/printer_channel.h"
#include "tool/command_line.h"
#include "tool/tool.h"

namespace {

constexpr console::ToolDescription Description{
    lpindent::Lpindent.command,
    TALLY_VERSION,
    "[--help | --version]",
    "Asks for the left margin and sends the PCL left-margin command to the printer:\n"
    "/dev/lp0, or what LPINDENT_DEVICE names: a character device, or a printer on\n"
    "the network as socket://HOST[:PORT] (port 9100 when omitted).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "See lpindent(1).\n",
    {}};

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    // The test is for presence, not value, so a status of 0 ends the program here too.
    if (line.exitStatus) return *line.exitStatus;
    // A printer's name of the wrong form is said before anything is drawn.
    if (const int failed = console::runCommand(lpindent::Lpindent, [](auto, std::string&) {
            lpindent::checkPrinterName();
            return 0;
        })) {
        return failed;
    }
    return console::runTool(lpindent::Lpindent, lpindent::runLpindent);
}
