/*
 * Draws a fixed screen, asks for the margin on it, and sends the answer to the printer inside a
 * PCL command. The answer travels as the text readLine returns, with no conversion to a number
 * here. The screen is cleared and the printer closed before endTool is called with a regular
 * status.
 */
#include "margin/flow.h"

#include <array>
#include <string>
#include <string_view>

#include "console/tool.h"
#include "margin/line_input.h"
#include "margin/printer_channel.h"

namespace margin {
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

// Row 15 lies between the screen texts in rows 12 and 17, so the prompt covers neither.
constexpr int PromptRow = 15;
constexpr int PromptColumn = 10;
constexpr int PromptForeground = 15;
constexpr std::string_view Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";
constexpr int ClosingForeground = 7;

// ESC & a n L: the left margin, in columns.
constexpr std::string_view Escape = "\x1b";
constexpr std::string_view MarginCommand = "&a";
constexpr std::string_view MarginCommandEnd = "L";

}  // namespace

void runLpindent() {
    console::startTool("LPINDENT");
    console::TextConsole& screen = console::textConsole();

    screen.clearScreen();
    for (const ScreenText& item : MarginScreen) {
        screen.setColors(item.foreground);
        screen.moveCursor(item.row, item.column);
        screen.writeLine(item.text);
    }
    screen.setColors(PromptForeground);
    screen.moveCursor(PromptRow, PromptColumn);
    const std::string marginText = readLine(Prompt);

    // The four pieces form one command and must go out in this order: an answer of 10 gives
    // ESC&a10L.
    printText(Escape);
    printText(MarginCommand);
    printText(marginText);
    printLine(MarginCommandEnd);

    screen.setColors(ClosingForeground);
    screen.clearScreen();
    closePrinter();
    console::endTool(console::ExitStatus::Regular);
}

}  // namespace margin
