// A tool's command line, read before the terminal, a printer or any file is
// touched: --help and --version answer and end; anything else not the tool's
// own is a usage error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Whether an option takes a value, given as --name=VALUE.
enum class OptionValue { None, Optional, Required };

// One of a tool's own options, and how it combines with the others.
struct OwnOption {
    std::string_view name;
    // The other own options it may be given with.
    std::span<const std::string_view> goesWith = {};
    // An own option it is given only with, if any.
    std::string_view needs = {};
    OptionValue value = OptionValue::None;
};

struct ToolDescription {
    std::string_view name;  // as the user types it
    std::string_view version;
    std::string_view usage;                 // the synopsis after the name
    std::string_view summary;               // what --help says after the usage line
    std::span<const OwnOption> ownOptions;  // beyond --help and --version
    // What the operand the tool takes stands for ("DIRECTORY"); empty where it
    // takes none.
    std::string_view operand = {};
    // Own options with which it takes several operands, not one at most.
    std::span<const std::string_view> withSeveral = {};
    // Operands that are files, as many as given: "-" among them for standard
    // input, and every word after "--" one.
    bool fileOperands = false;
};

// What the command line asks for.
struct CommandLine {
    // Set when the command line has been answered here: the exit status.
    std::optional<int> exitStatus;
    // The tool's own options given, each once, in order, by name; and the
    // value given with each (empty where none was).
    std::vector<std::string_view> options;
    std::vector<std::optional<std::string_view>> values;
    // Its operands, in order: one at most unless an option allows several.
    std::vector<std::string_view> operands;

    bool has(std::string_view option) const;
    // The value given with `option`, where it was given with one.
    std::optional<std::string_view> valueOf(std::string_view option) const;
};

CommandLine readCommandLine(int argc, char** argv, const ToolDescription& tool);

// Says that `wrong` is no argument the tool takes, with its usage; returns the
// exit status of a usage error. For a value the tool finds wrong after reading.
int usageError(const ToolDescription& tool, std::string_view wrong);

// Writes `text` on standard error, the last place to tell anything: what it
// cannot take goes untold, and the exit status still tells.
void writeDiagnostic(std::string_view text);

// Writes a tool's answer on standard output; one that cannot be written there is
// a failure, said on standard error, as for any tool whose output is lost.
// Returns 0, or 1 after that failure.
int writeAnswer(std::string_view command, const std::string& text);

}  // namespace console
