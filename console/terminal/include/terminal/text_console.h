// The text screen and keyboard that both tools use for everything they show and read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "screen/renderer.h"
#include "screen/screen_model.h"
#include "terminal/keyboard.h"
#include "terminal/terminal.h"

namespace console {

class TextConsole {
public:
    explicit TextConsole(TerminalSession& session);

    void clearScreen();
    void setColors(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                   std::optional<int> border = std::nullopt);
    void moveCursor(std::optional<int> row, std::optional<int> column,
                    std::optional<bool> visible = std::nullopt);
    void setCursorVisible(bool visible) { moveCursor(std::nullopt, std::nullopt, visible); }
    void writeText(std::string_view text);
    void writeLine(std::string_view text);
    // The next key, at once: NoKey when none is waiting.
    KeyInput pollKey();
    // Like pollKey, but sleeps in the kernel until something arrives, so that
    // waiting costs no processor time.
    KeyInput waitKey();
    void discardTypeAhead() { keyboard_.discardTypeAhead(); }
    // Ctrl+Z: the keys typed ahead dropped (none was asked for), the screen up to
    // date, and the job stopped until it is brought back (see
    // TerminalSession::suspend); the screen is repainted at the next flush.
    void suspend();

    void setCursorShape(CursorShape shape);
    void beep() { ++bells_; }
    // Brings the terminal up to date with the screen: done before every wait for
    // a key, every pause and the end, and by a tool that shows progress.
    void flush();
    // Shows the screen for about `length`, where a terminal shows it at all.
    void pause(std::chrono::milliseconds length);
    // Flushes and hands the terminal back (see TerminalSession::handBack).
    void handBack();
    // For a wait that reads no key (a printer): Ctrl+C, or an interrupt from
    // outside, breaks it off; `broken` says whether one came (once).
    void breakOnCtrlC(bool on) { session_.interruptOnCtrlC(on); }
    bool broken() { return session_.takeBreak(); }

    bool showsScreen() const { return session_.showsScreen(); }
    bool standardOutputIsScreen() const { return session_.screenIsStandardOutput(); }
    bool keyboardIsTerminal() const { return session_.keyboardIsTerminal(); }
    // The screen to draw on; what is drawn reaches the terminal at the next flush.
    const ScreenModel& model() const { return model_; }
    ScreenModel& model() { return model_; }

private:
    void attendToSignals();

    TerminalSession& session_;
    ScreenModel model_;
    TerminalRenderer renderer_;
    Keyboard keyboard_;
    int bells_ = 0;
    // A flush found the job in the background: back in the foreground, it resumes.
    bool inBackground_ = false;
    std::string output_;
};

}  // namespace console
