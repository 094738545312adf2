#include "tool/command_line.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "system/system.h"

namespace console {
namespace {

constexpr int UsageError = 2;

// A usage line that cannot be written has nowhere else to go: the exit status tells.
void print(int fd, const std::string& text) {
    static_cast<void>(sys::writeAll(fd, text.data(), text.size()));
}

std::string usageLine(const ToolDescription& tool) {
    return "usage: " + std::string(tool.name) + " " + std::string(tool.usage) + "\n";
}

}  // namespace

int writeAnswer(std::string_view command, const std::string& text) {
    const sys::Outcome written = sys::writeAll(1, text.data(), text.size());
    if (written.ok() && static_cast<std::size_t>(written.value) == text.size()) return 0;
    print(2, std::string(command) + ": standard output: " +
                 sys::errorText(written.ok() ? ENOSPC : written.error) + "\n");
    return 1;
}

CommandLine readCommandLine(int argc, char** argv, const ToolDescription& tool) {
    if (argc <= 1) return {};
    const std::string_view word = argv[1];
    const bool known =
        word == "--help" || word == "--version" ||
        std::find(tool.ownOptions.begin(), tool.ownOptions.end(), word) != tool.ownOptions.end();
    // The argument blamed is the first that is wrong: an unknown one, or one
    // after an option that takes none.
    if (!known || argc > 2) {
        const std::string_view wrong = known ? argv[2] : word;
        print(2, std::string(tool.name) + ": unexpected argument '" + std::string(wrong) + "'\n" +
                     usageLine(tool) + "Try '" + std::string(tool.name) + " --help'.\n");
        return {UsageError, std::nullopt};
    }
    if (word == "--help") {
        return {writeAnswer(tool.name, usageLine(tool) + std::string(tool.summary)), {}};
    }
    if (word == "--version") {
        return {
            writeAnswer(tool.name, std::string(tool.name) + " " + std::string(tool.version) + "\n"),
            {}};
    }
    return {std::nullopt, word};
}

}  // namespace console
