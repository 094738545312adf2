// lpindent on a pseudo-terminal as a user answers it: the prompt waited for,
// the margin 12 typed, the key wait after a report answered.
#pragma once

#include <chrono>
#include <string>

#include "tests/harness/pty_session.h"

namespace margin_session {

inline const std::string Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";

inline bool keyWaitShown(harness::PtySession& session) {
    return session.screen().dump().find("Hit any key to return to system") != std::string::npos;
}

struct Answered {
    harness::ExitResult exit;
    std::string output;  // what the terminal got, the lines on standard error included
};

// Runs `options`, types 12 and Enter at the prompt, and, where a report then
// waits for a key (within `limit`), presses one.
inline Answered answerTwelve(const harness::SessionOptions& options,
                             std::chrono::milliseconds limit) {
    harness::PtySession session(options);
    if (session.waitForText(15, 10, Prompt)) session.type("12\r");
    session.waitUntil([&] { return !session.running() || keyWaitShown(session); }, limit);
    if (session.running()) session.pressUntilExit("q");
    const harness::ExitResult exit = session.waitForExit();
    return {exit, session.output()};
}

}  // namespace margin_session
