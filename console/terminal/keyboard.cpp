#include "terminal/keyboard.h"

#include <cerrno>

namespace console {
namespace {

constexpr int InputFd = 0;

// How long the rest of an escape sequence may take before a lone ESC counts as the Esc key.
constexpr std::chrono::milliseconds EscapeSequenceWait{50};

bool inputReady(int fd) {
    pollfd request{fd, POLLIN, 0};
    const sys::Outcome outcome = sys::pollFor(&request, 1, 0);
    return outcome.ok() && outcome.value > 0;
}

}  // namespace

Keyboard::Keyboard(TerminalSession& session)
    : session_(session),
      typedAhead_(session.typedAhead()),
      decoder_(KeyDecoderSettings{session.eraseCharacter(),
                                  session.traits().encoding == GlyphEncoding::Utf8,
                                  session.terminalKeys()}) {}

bool Keyboard::readTerminalBytes() {
    char bytes[256];
    const sys::Outcome outcome = sys::readSome(InputFd, bytes, sizeof bytes);
    if (outcome.ok() && outcome.value > 0) {
        // Enter typed before raw mode began came as LF.
        for (long i = 0; i < outcome.value && typedAhead_ > 0; ++i, --typedAhead_) {
            if (bytes[i] == '\n') bytes[i] = '\r';
        }
        decoder_.feed({bytes, static_cast<std::size_t>(outcome.value)});
        // The rest of a sequence comes soon after its start, or not at all.
        sequenceDeadline_ = std::chrono::steady_clock::now() + EscapeSequenceWait;
        return true;
    }
    return !outcome.ok() && (outcome.error == EAGAIN || outcome.error == EINTR);
}

KeyInput Keyboard::poll() {
    if (session_.takeBreak()) return {InputEvent::Break, {}};
    if (ended_) return {InputEvent::EndOfInput, {}};

    if (!session_.keyboardIsTerminal()) {
        if (!inputReady(InputFd)) return {};
        char byte = 0;
        const sys::Outcome outcome = sys::readSome(InputFd, &byte, 1);
        if (outcome.ok() && outcome.value == 1) {
            return {InputEvent::Pressed, Key::typed(static_cast<std::uint8_t>(byte))};
        }
        if (!outcome.ok() && outcome.error == EAGAIN) return {};
        ended_ = true;
        return {InputEvent::EndOfInput, {}};
    }

    if (auto key = decoder_.next()) return {InputEvent::Pressed, *key};
    if (inputReady(InputFd) && !readTerminalBytes()) {
        ended_ = true;
        return {InputEvent::EndOfInput, {}};
    }
    if (auto key = decoder_.next()) return {InputEvent::Pressed, *key};
    if (decoder_.waitingForMore() && std::chrono::steady_clock::now() >= sequenceDeadline_) {
        decoder_.giveUpWaiting();
        if (auto key = decoder_.next()) return {InputEvent::Pressed, *key};
    }
    return {};
}

void Keyboard::awaitInput() {
    int timeoutMs = -1;
    if (decoder_.waitingForMore()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            sequenceDeadline_ - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd requests[2] = {{InputFd, POLLIN, 0}, {session_.wakeFd(), POLLIN, 0}};
    // An interrupted or failed wait only ends it early: the caller looks again.
    static_cast<void>(sys::pollFor(requests, session_.wakeFd() >= 0 ? 2 : 1, timeoutMs));
    if (requests[1].revents & POLLIN) session_.drainWake();
}

void Keyboard::discardTypeAhead() {
    if (!session_.keyboardIsTerminal()) return;
    // Keys it could not discard are read as typed ahead, and dropped as such.
    static_cast<void>(sys::discardTerminalInput(InputFd));
    decoder_.clear();
}

}  // namespace console
