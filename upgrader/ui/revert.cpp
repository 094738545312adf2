#include "upgrader/revert.h"

#include <algorithm>
#include <cctype>

#include "system/system.h"
#include "upgrader/data_directory.h"
#include "upgrader/fault_sites.h"
#include "upgrader/plan.h"
#include "upgrader/run.h"
#include "upgrader/status.h"

namespace upgrader {
namespace {

constexpr int StandardInput = 0;
constexpr int StandardError = 2;
// The most of an answer kept: "yes" and the blanks around it.
constexpr std::size_t LongestAnswer = 16;

enum class Confirmation { Yes, No, NoOneToAsk };

// Reverting draws no screen, so tells nothing while it works.
class NoProgress : public Progress {
public:
    void convertingFile(int) override {}
};

void say(const std::string& text) {
    // A prompt that cannot be written leaves no one to answer it: the answer
    // read is then no, and nothing is written.
    static_cast<void>(sys::writeAll(StandardError, text.data(), text.size()));
}

// One line from the terminal, in its own line mode: the user edits it as at a
// shell, Ctrl+C ends the program (before anything is written), Ctrl+D ends
// the line.
std::string readAnswer() {
    std::string answer;
    char byte = 0;
    for (;;) {
        const sys::Outcome read = sys::readSome(StandardInput, &byte, 1);
        if (!read.ok() || read.value == 0 || byte == '\n') break;
        if (answer.size() < LongestAnswer) answer += byte;
    }
    return answer;
}

bool isYes(std::string answer) {
    std::erase_if(answer, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    std::transform(answer.begin(), answer.end(), answer.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return answer == "y" || answer == "yes";
}

// Asks a person at the terminal, no by default; only what is typed after the
// question answers it.
Confirmation confirm(const std::string& question) {
    if (!sys::isTerminal(StandardInput)) return Confirmation::NoOneToAsk;
    // Keys typed ahead were typed before the question was there to read.
    static_cast<void>(sys::discardTerminalInput(StandardInput));
    say(question + " (y/N) ");
    return isYes(readAnswer()) ? Confirmation::Yes : Confirmation::No;
}

std::string placeOf(const std::string& directory) {
    return directory == "." ? std::string("the current directory") : directory;
}

}  // namespace

int revertCommand(std::string_view command, const std::string& directory, bool confirmed,
                  std::string& answer) {
    DataDirectory data = DataDirectory::open(directory);
    const bool person = sys::isTerminal(StandardInput);
    // What --revert would do, seen as --status sees it: a refusal is said
    // before anything is asked.
    const Plan plan = planRun(data, PlanFor::Status, Direction::Revert);
    switch (plan.action) {
        case PlanAction::Refuse: throw plan.refusal->inDirectory(directory);
        case PlanAction::InProgress:
            throw fatalError(console::ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
                             "another upgrader is working on this directory")
                .inDirectory(directory);
        case PlanAction::NothingToDo:
            if (person) answer = "Nothing to revert: release 1.52 data.\n";
            return 0;
        case PlanAction::Convert: break;
    }
    const std::string writes = revertWrites(plan.survey->run, plan.files, plan.removesSource);
    if (!confirmed) {
        const std::string lose =
            plan.removesSource ? ": the colours TVTOTCLR.DAT holds go, as release 1.52 keeps none"
                               : "";
        switch (confirm(std::string(command) + ": --revert will " + writes + lose +
                        ".\nRevert the data in " + placeOf(directory) + " to release 1.52?")) {
            case Confirmation::NoOneToAsk:
                say(std::string(command) + ": --revert would " + writes +
                    "; nothing was written: pass --yes to confirm it without a terminal\n");
                return NotConfirmed;
            case Confirmation::No: answer = "Nothing was changed.\n"; return NotConfirmed;
            case Confirmation::Yes: break;
        }
    }
    NoProgress quiet;
    convertDirectory(data, quiet, Direction::Revert);
    if (person) answer = "Reverted to release 1.52's layout.\n";
    return 0;
}

}  // namespace upgrader
