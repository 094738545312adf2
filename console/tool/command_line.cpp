#include "tool/command_line.h"

#include <algorithm>
#include <string>

#include "system/system.h"

namespace console {
namespace {

constexpr int UsageError = 2;

void print(int fd, const std::string& text) { sys::writeAll(fd, text.data(), text.size()); }

std::string usageLine(const ToolDescription& tool) {
    return "usage: " + std::string(tool.name) + " " + std::string(tool.usage) + "\n";
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv, const ToolDescription& tool) {
    if (argc <= 1) return {};
    const std::string_view word = argv[1];
    if (argc == 2 && word == "--help") {
        print(1, usageLine(tool) + std::string(tool.summary));
        return {0, std::nullopt};
    }
    if (argc == 2 && word == "--version") {
        print(1, std::string(tool.name) + " " + std::string(tool.version) + "\n");
        return {0, std::nullopt};
    }
    if (argc == 2 &&
        std::find(tool.ownOptions.begin(), tool.ownOptions.end(), word) != tool.ownOptions.end()) {
        return {std::nullopt, word};
    }
    print(2, std::string(tool.name) + ": unexpected argument '" + std::string(word) + "'\n" +
                 usageLine(tool) + "Try '" + std::string(tool.name) + " --help'.\n");
    return {UsageError, std::nullopt};
}

}  // namespace console
