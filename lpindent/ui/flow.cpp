#include "lpindent/flow.h"

#include <array>
#include <string>
#include <string_view>

#include "lpindent/line_input.h"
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

// ESC & a n L: the left margin, in columns.
constexpr std::string_view Escape = "\x1b";
constexpr std::string_view MarginCommand = "&a";
constexpr std::string_view MarginCommandEnd = "L";

// The command goes in these four pieces, as the printer's line rule sees them: a
// piece that does not fit the rest of a printer line starts a new one.
void sendMarginCommand(PrinterChannel& printer, std::string_view marginText) {
    printer.printText(Escape);
    printer.printText(MarginCommand);
    printer.printText(marginText);
    printer.printLine(MarginCommandEnd);
}

}  // namespace

console::ExitStatus runLpindent(console::TextConsole& textConsole) {
    textConsole.clearScreen();
    for (const ScreenText& item : MarginScreen) {
        textConsole.setColors(item.foreground);
        textConsole.moveCursor(item.row, item.column);
        textConsole.writeLine(item.text);
    }
    textConsole.setColors(PromptForeground);
    textConsole.moveCursor(PromptRow, PromptColumn);
    const std::string marginText = readLine(textConsole, Prompt);

    // While the printer is waited for (a name looked up, a connection made),
    // Ctrl+C ends the program as a break does, nothing sent.
    textConsole.breakOnCtrlC(true);
    PrinterChannel printer(PrinterPatience, [&] { return textConsole.broken(); });
    sendMarginCommand(printer, marginText);  // opened by its first byte
    // Closed before the screen is cleared: a network printer that drops the
    // connection early is reported on the screen the user answered on.
    printer.closePrinter();
    textConsole.breakOnCtrlC(false);
    textConsole.setColors(ClosingForeground);
    textConsole.clearScreen();
    return console::ExitStatus::Regular;
}

}  // namespace lpindent
