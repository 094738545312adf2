#include "upgrader/revert.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>

#include "system/system.h"
#include "tool/command_line.h"
#include "upgrader/data_directory.h"
#include "upgrader/fault_sites.h"
#include "upgrader/plan.h"
#include "upgrader/run.h"
#include "upgrader/status.h"

namespace upgrader {
namespace {

constexpr int StandardInput = 0;
// The most of an answer kept: "yes" and the blanks around it.
constexpr std::size_t LongestAnswer = 16;

enum class Confirmation { Yes, No, NoOneToAsk };

// Written on the terminal the question is asked on, standard input's, whatever
// standard error is; on standard error where that terminal takes no writes.
void tell(const std::string& text) {
    if (!sys::writeAll(StandardInput, text.data(), text.size()).ok())
        console::writeDiagnostic(text);
}

// The terminal's width, or 80 where it does not say.
std::size_t terminalColumns() {
    winsize size{};
    if (sys::controlDevice(StandardInput, TIOCGWINSZ, &size).ok() && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// `text` in lines no wider than `width`, broken between words, each ended.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (column > 0 && column + 1 + word.size() > width) {
            out += '\n';
            column = 0;
        }
        if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + "\n";
}

// One line from the terminal, in its own line mode: the user edits it as at a
// shell, Ctrl+C ends the program (before anything is written), Ctrl+D ends
// the line, which the terminal then has not ended: `ended` says.
std::string readAnswer(bool& ended) {
    std::string answer;
    char byte = 0;
    ended = false;
    for (;;) {
        const sys::Outcome read = sys::readSome(StandardInput, &byte, 1);
        if (!read.ok() || read.value == 0) break;
        if (byte == '\n') {
            ended = true;
            break;
        }
        if (answer.size() < LongestAnswer) answer += byte;
    }
    return answer;
}

// y or yes in either case, with blanks around it.
bool isYes(const std::string& answer) {
    constexpr std::string_view Blanks = " \t\r";
    const std::size_t start = answer.find_first_not_of(Blanks);
    if (start == std::string::npos) return false;
    std::string word = answer.substr(start, answer.find_last_not_of(Blanks) + 1 - start);
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return word == "y" || word == "yes";
}

// Asks a person at the terminal, no by default, after a paragraph that says
// what it means; only what is typed after the question answers it.
Confirmation confirm(const std::string& explanation, const std::string& question) {
    if (!sys::isTerminal(StandardInput)) return Confirmation::NoOneToAsk;
    // Keys typed ahead were typed before the question was there to read.
    static_cast<void>(sys::discardTerminalInput(StandardInput));
    tell(wrapped(explanation, terminalColumns()) + question + " (y/N) ");
    bool ended = false;
    const bool yes = isYes(readAnswer(ended));
    // What follows starts a line of its own.
    if (!ended) tell("\n");
    return yes ? Confirmation::Yes : Confirmation::No;
}

std::string placeOf(const std::string& directory) {
    return directory == "." ? std::string("the current directory") : directory;
}

enum class Asked { Go, NothingToRevert, Declined, NoOneToAsk };

// What --revert would do, planned as --status plans it, said and asked: a
// refusal is thrown before anything is asked. The plan goes with the answer,
// but for the files it writes, which the run checks once it has planned again
// under the directory's lock.
Asked askFirst(std::string_view command, DataDirectory& data, const std::string& directory,
               std::vector<RunFile>& files) {
    const StatusPlan planned = planForStatus(data, Reverting, nullptr);
    const Rewrite* plan = std::visit(
        Visit{[&](const Refusal& refusal) -> const Rewrite* {
                  throw refusal.error.inDirectory(directory);
              },
              [&](const InProgress&) -> const Rewrite* {
                  throw fatalError(console::ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
                                   "another upgrader is working on this directory")
                      .inDirectory(directory);
              },
              [](const NothingToDo&) -> const Rewrite* { return nullptr; },
              [](const Rewrite& rewrite) { return &rewrite; }},
        planned.outcome);
    if (plan == nullptr) return Asked::NothingToRevert;
    const std::string writes = revertWrites(plan->survey.run, plan->files, plan->removesSource);
    const std::string lose = plan->removesSource
                                 ? ": the colours TVTOTCLR.DAT holds go, as release 1.52 keeps none"
                                 : "";
    switch (confirm("--revert will " + writes + lose +
                        ". A backup is the first step: if you have none, copy the directory "
                        "first (cp -a).",
                    "Revert the data in " + placeOf(directory) + " to release 1.52?")) {
        case Confirmation::NoOneToAsk:
            console::writeDiagnostic(
                std::string(command) + ": --revert would " + writes +
                "; nothing was written: pass --yes to confirm it without a terminal\n");
            return Asked::NoOneToAsk;
        case Confirmation::No: return Asked::Declined;
        case Confirmation::Yes: files = plan->files; return Asked::Go;
    }
    return Asked::Declined;
}

}  // namespace

int revertCommand(std::string_view command, const std::string& directory, bool confirmed,
                  const RunOptions& options, std::string& answer) {
    DataDirectory data = DataDirectory::open(directory);
    // The question is asked of the directory as the other run leaves it.
    if (!confirmed) data.awaitUnlocked(options.wait);
    const bool person = sys::isTerminal(StandardInput);
    constexpr std::string_view NothingToRevert = "Nothing to revert: release 1.52 data.\n";
    std::optional<std::vector<RunFile>> asked;
    if (!confirmed) {
        switch (askFirst(command, data, directory, asked.emplace())) {
            case Asked::NothingToRevert:
                if (person) answer = NothingToRevert;
                return 0;
            case Asked::Declined: answer = "Nothing was changed.\n"; return NotConfirmed;
            case Asked::NoOneToAsk: return NotConfirmed;
            case Asked::Go: break;
        }
    }
    NoProgress quiet;
    const bool reverted = rewriteDirectory(data, quiet, Reverting, asked, options);
    if (person) answer = reverted ? "Reverted to release 1.52's layout.\n" : NothingToRevert;
    return 0;
}

}  // namespace upgrader
