#include "lpindent/flow.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "lpindent/line_input.h"
#include "lpindent/print_job.h"
#include "lpindent/printer_channel.h"

namespace lpindent {
namespace {

struct ScreenText {
    int row;
    int column;
    int foreground;
    std::string_view text;
};

constexpr std::array<ScreenText, 3> MarginScreen = {{
    {10, 15, 15, "SET THE LEFT MARGIN ON YOUR LASERJET"},
    {12, 19, 7, "FIRST, TURN ON YOU PRINTER!"},
    {17, 5, 7, "[NOTE:  ENTER ZERO FOR THE DEFAULT SETTING ON THE LASERJET]"},
}};

constexpr int PromptRow = 15;
constexpr int PromptColumn = 10;
constexpr int PromptForeground = 15;
constexpr std::string_view Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";
constexpr int ClosingForeground = 7;

}  // namespace

console::ExitStatus runLpindent(console::TextConsole& textConsole, PrintRequest& request) {
    textConsole.clearScreen();
    for (const ScreenText& item : MarginScreen) {
        textConsole.setColors(item.foreground);
        textConsole.moveCursor(item.row, item.column);
        textConsole.writeLine(item.text);
    }
    textConsole.setColors(PromptForeground);
    textConsole.moveCursor(PromptRow, PromptColumn);
    bool endedAtCarriageReturn = false;
    const std::string marginText = readLine(textConsole, Prompt, &endedAtCarriageReturn);

    // While the printer is waited for and the job goes (a name looked up, a
    // connection made, a document read), Ctrl+C ends the program as a break
    // does: the job is abandoned.
    textConsole.breakOnCtrlC(true);
    const auto broken = [&] { return textConsole.broken(); };
    // Standard input's document follows the margin's line, its LF too where the
    // line ended at CR.
    for (Document& document : request.documents) {
        if (!document.judged) judgeDocument(document, broken, endedAtCarriageReturn);
    }
    PrinterChannel printer(PrinterPatience, broken);
    // Opened by its first byte, closed before the screen is cleared: a printer
    // that fails at the end is reported on the screen the user answered on.
    printJob(printer, marginText, request.documents, broken);
    request.queued = printer.queuedJob();
    textConsole.breakOnCtrlC(false);
    textConsole.setColors(ClosingForeground);
    textConsole.clearScreen();
    return console::ExitStatus::Regular;
}

}  // namespace lpindent
