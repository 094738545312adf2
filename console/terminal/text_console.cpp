#include "terminal/text_console.h"

namespace console {

TextConsole::TextConsole(TerminalSession& session)
    : session_(session), renderer_(session.traits()), keyboard_(session) {}

void TextConsole::clearScreen() { model_.clear(); }

void TextConsole::setColors(std::optional<int> foreground, std::optional<int> background,
                            std::optional<int> border) {
    model_.setColors(foreground, background, border);
}

void TextConsole::moveCursor(std::optional<int> row, std::optional<int> column,
                             std::optional<bool> visible) {
    model_.moveCursor(row, column, visible);
}

void TextConsole::writeText(std::string_view text) { model_.writeText(text); }

void TextConsole::writeLine(std::string_view text) { model_.writeLine(text); }

void TextConsole::setCursorShape(CursorShape shape) {
    // The session never clears this note, so going back to Normal later still leaves the shape to
    // be restored at the hand-back.
    if (shape != CursorShape::Normal) session_.noteCursorShapeChanged();
    model_.setCursorShape(shape);
}

KeyInput TextConsole::pollKey() {
    flush();
    return keyboard_.poll();
}

KeyInput TextConsole::waitKey() {
    for (;;) {
        KeyInput input = pollKey();
        if (input.event != InputEvent::NoKey) return input;
        session_.waitingForKey(true);
        keyboard_.awaitInput();
        session_.waitingForKey(false);
    }
}

void TextConsole::attendToSignals() {
    if (session_.takeRepaint()) {
        int rows = 0;
        int columns = 0;
        session_.measure(rows, columns);
        renderer_.repaintAll(rows, columns);
    }
}

void TextConsole::flush() {
    // In the background nothing is drawn; back in the foreground, raw mode and
    // a repaint, however the job got there.
    if (!session_.inForeground()) {
        bells_ = 0;
        inBackground_ = true;
        return;
    }
    if (inBackground_) {
        inBackground_ = false;
        session_.resumeInForeground();
    }
    attendToSignals();
    renderer_.render(model_, output_);
    if (!output_.empty()) session_.noteLeaveSequence(renderer_.leaveFromAnywhere(model_));
    output_.append(static_cast<std::size_t>(bells_), '\a');
    bells_ = 0;
    // A screen that takes no bytes cannot be told so; the run goes on.
    if (!output_.empty())
        static_cast<void>(sys::writeAll(session_.screenFd(), output_.data(), output_.size()));
    output_.clear();
}

void TextConsole::suspend() {
    keyboard_.discardTypeAhead();
    flush();
    // Reached once the job is continued; drops keys that came in meanwhile.
    if (session_.suspend()) keyboard_.discardTypeAhead();
}

void TextConsole::pause(std::chrono::milliseconds length) {
    flush();
    if (!session_.showsScreen()) return;
    const auto end = std::chrono::steady_clock::now() + length;
    for (;;) {
        // Rounded up: 0.4 ms left waits 1 ms, where 0 would make the loop spin.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd wake{session_.wakeFd(), POLLIN, 0};
        // Woken early, it looks at the clock again.
        static_cast<void>(
            sys::pollFor(&wake, wake.fd >= 0 ? 1 : 0, static_cast<int>(left.count())));
        if (wake.revents & POLLIN) session_.drainWake();
        flush();  // a resize or resume repaints at once
    }
}

void TextConsole::handBack() {
    // A screen the tool left blank is erased by the hand-back itself, in the
    // terminal's own colours: drawing its blanks first would only cost bytes.
    if (!model_.holdsNoText()) flush();
    if (session_.inForeground()) {
        renderer_.leave(model_, output_);
        static_cast<void>(sys::writeAll(session_.screenFd(), output_.data(), output_.size()));
        output_.clear();
    }
    session_.handBack();
}

}  // namespace console
