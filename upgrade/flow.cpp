#include "upgrade/flow.h"

#include <chrono>
#include <string>

#include "console/tool.h"
#include "upgrade/conversion.h"
#include "upgrade/screens.h"
#include "upgrade/settings.h"

namespace upgrade {
namespace {

// Long enough to read the completion screen, short enough not to be waited for.
constexpr auto CompletionPause = std::chrono::milliseconds(1000);

bool isAnswer(const std::string& key) {
    return key == "Y" || key == "y" || key == "N" || key == "n";
}

}  // namespace

void runUpgrader() {
    console::startTool("UPGRADER");
    console::TextConsole& screen = console::textConsole();

    screen.setColors(colorSettings.foreground, colorSettings.background, colorSettings.border);
    screen.clearScreen();
    drawScreen(QuestionScreen);
    screen.setColors(colorSettings.foreground);
    screen.setCursorVisible(false);

    // Keys typed before the question count; every key but the answers is dropped.
    std::string answer;
    while (!isAnswer(answer = screen.pollKey())) {
        if (answer.empty()) screen.awaitKey();
    }
    if (answer == "N" || answer == "n") {
        screen.clearScreen();
        console::endTool(console::ExitStatus::Regular);
    }

    screen.clearScreen();
    drawScreen(ConvertingScreen);
    screen.setColors(colorSettings.foreground);
    runUpgrade();

    screen.clearScreen();
    drawScreen(CompletionScreen);
    screen.setCursorVisible(false);
    screen.pause(CompletionPause);
    screen.clearScreen();
    console::endTool(console::ExitStatus::Regular);
}

}  // namespace upgrade
