/*
 * Runs the command in two stages. The first reads the command line, checks the printer's name, and
 * opens and judges the named files; the second runs the dialogue on the console. One print request
 * passes through both: the first stage fills its documents, the second takes it by reference, and
 * a queued job found in it afterwards is reported last.
 */
#include <string>
#include <vector>

#include "lpindent/flow.h"
#include "lpindent/print_job.h"
#include "lpindent/printer_channel.h"
#include "system/system.h"
#include "tool/command_line.h"
#include "tool/tool.h"

namespace {

constexpr console::ToolDescription Description{
    lpindent::Lpindent.command,
    TALLY_VERSION,
    "[FILE...]\n"
    "       lpindent --help | --version",
    "Asks for the left margin and sends the PCL left-margin command to the printer;\n"
    "with files, the margin and then each file, unchanged, as one job (\"-\" is\n"
    "standard input, after the margin's line).\n"
    "\n"
    "The printer is /dev/lp0, or what LPINDENT_DEVICE names:\n"
    "  a character device          /dev/usb/lp0\n"
    "  a printer on the network    socket://HOST[:PORT]   (port 9100)\n"
    "  a spooler's queue           ipp://HOST[:PORT]/printers/QUEUE, ipps://...\n"
    "  the local spooler's queue   cups:QUEUE, or cups: for its default\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "See lpindent(1).\n",
    {},
    "FILE",
    {},
    true};

// Said once the terminal is handed back, so that the line stays where the shell goes on.
void sayQueued(const std::optional<lpindent::QueuedJob>& queued) {
    if (!queued) return;
    const std::string line = std::string(lpindent::Lpindent.command) + ": job " +
                             std::to_string(queued->id) + " queued on " + queued->queue + "\n";
    console::writeDiagnostic(line);
}

}  // namespace

int main(int argc, char** argv) {
    const console::CommandLine line = console::readCommandLine(argc, argv, Description);
    // A status here means the command line has already settled the run, so no printer name is
    // checked and no file opened.
    if (line.exitStatus) return *line.exitStatus;
    // A printer's name of the wrong form, or a document that cannot be printed,
    // is said before anything is drawn.
    lpindent::PrintRequest request;
    if (const int failed = console::runCommand(lpindent::Lpindent, [&](auto, std::string&) {
            lpindent::checkPrinterName();
            request.documents = lpindent::openDocuments(line.operands, sys::isTerminal(0));
            for (lpindent::Document& document : request.documents) {
                // Standard input is left out: by the usage text its first line is the margin,
                // which has not been asked for yet.
                if (!document.isStandardInput()) lpindent::judgeDocument(document, {});
            }
            // Zero makes the surrounding condition false and lets main go on to the console; a
            // nonzero result becomes the exit status.
            return 0;
        })) {
        return failed;
    }
    const int status = console::runTool(lpindent::Lpindent, [&](console::TextConsole& console) {
        return lpindent::runLpindent(console, request);
    });
    sayQueued(request.queued);
    return status;
}
