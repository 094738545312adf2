/*
 * Turns argv into the options, values and operands a tool accepts, or into an exit status once the
 * command line has been answered here. The rules come from the tool's description: each word is
 * matched against its own options and tested against those already accepted, and the first misfit
 * ends the reading. Rules that depend on the whole line are checked after the loop. A caller must
 * look at exitStatus first, since the other members are empty when it is set.
 */
#include "tool/command_line.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "system/system.h"

namespace console {
namespace {

constexpr int UsageError = 2;

// After the name and version, as GNU's standards have --version.
constexpr std::string_view VersionNotice =
    "Copyright (C) 2026 The TALLY VAULT developers.\n"
    "Licence: to be used and copied with TALLY VAULT, as its licence allows.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

std::string usageLine(const ToolDescription& tool) {
    return "usage: " + std::string(tool.name) + " " + std::string(tool.usage) + "\n";
}

// Names are compared whole, so a description must spell them with their dashes, as in "--wait".
const OwnOption* optionNamed(const ToolDescription& tool, std::string_view name) {
    for (const OwnOption& option : tool.ownOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

// The option `word` names, its value split off ("--wait=5") into `value`,
// where it is given as the option takes it.
const OwnOption* ownOption(const ToolDescription& tool, std::string_view word,
                           std::optional<std::string_view>& value) {
    // For "--wait=5", equals is 6: the name is the first 6 characters and the value "5". Without a
    // '=', equals is npos and substr takes the whole word.
    const std::size_t equals = word.find('=');
    const OwnOption* option = optionNamed(tool, word.substr(0, equals));
    if (!option) return nullptr;
    const bool given = equals != std::string_view::npos;
    // Refuses a value for an option that takes none, an empty value ("--wait="), and a missing one
    // that is required. The null result makes the caller treat the word as unknown.
    if (given ? option->value == OptionValue::None || equals + 1 == word.size()
              : option->value == OptionValue::Required)
        return nullptr;
    if (given) value = word.substr(equals + 1);
    return option;
}

// Whether `option` may join those given before it.
bool goesWith(const OwnOption& option, const CommandLine& line) {
    // Refusing a repeat keeps each name once in options, so valueOf has a single match to find.
    if (line.has(option.name)) return false;
    // Only the later option's list is consulted, so two options must list each other to be
    // accepted in either order.
    for (const std::string_view given : line.options) {
        if (std::find(option.goesWith.begin(), option.goesWith.end(), given) ==
            option.goesWith.end()) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CommandLine::has(std::string_view option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

std::optional<std::string_view> CommandLine::valueOf(std::string_view option) const {
    const auto found = std::find(options.begin(), options.end(), option);
    if (found == options.end()) return std::nullopt;
    // options and values grow together, so one index serves both. An option given without a value
    // yields nullopt, as one not given does; has() tells them apart.
    return values[static_cast<std::size_t>(found - options.begin())];
}

int usageError(const ToolDescription& tool, std::string_view wrong) {
    writeDiagnostic(std::string(tool.name) + ": unexpected argument '" + std::string(wrong) +
                    "'\n" + usageLine(tool) + "Try '" + std::string(tool.name) + " --help'.\n");
    return UsageError;
}

void writeDiagnostic(std::string_view text) {
    static_cast<void>(sys::writeAll(2, text.data(), text.size()));
}

int writeAnswer(std::string_view command, const std::string& text) {
    const sys::Outcome written = sys::writeAll(1, text.data(), text.size());
    // A write that stops short without an error has no error code of its own, so it is reported as
    // ENOSPC.
    if (written.ok() && static_cast<std::size_t>(written.value) == text.size()) return 0;
    writeDiagnostic(std::string(command) + ": standard output: " +
                    sys::errorText(written.ok() ? ENOSPC : written.error) + "\n");
    return 1;
}

CommandLine readCommandLine(int argc, char** argv, const ToolDescription& tool) {
    CommandLine line;
    std::optional<std::string_view> answering;  // --help or --version
    // The argument blamed is the first that is wrong: an unknown one, a second
    // option or operand, or anything beside --help or --version.
    std::optional<std::string_view> wrong;
    bool onlyOperands = false;  // after "--"
    for (int at = 1; at < argc && !wrong; ++at) {
        const std::string_view word = argv[at];
        if (tool.fileOperands && (onlyOperands || word == "-")) {
            line.operands.push_back(word);
            continue;
        }
        if (tool.fileOperands && word == "--") {
            onlyOperands = true;
            continue;
        }
        std::optional<std::string_view> value;
        const OwnOption* own = ownOption(tool, word, value);
        const bool alone = at == 1 && argc == 2;
        const bool answer = word == "--help" || word == "--version";
        if (answer && alone) {
            answering = word;
        } else if (answer && at == 1) {
            // Here argc is above 2, so argv[2] exists: "--help x" blames x.
            wrong = std::string_view(argv[2]);
        } else if (own && goesWith(*own, line)) {
            // Stores the name from the description, not the word, so "--wait=5" is later found as
            // "--wait".
            line.options.push_back(own->name);
            line.values.push_back(value);
        } else if (!own && !tool.operand.empty() && !word.empty() && !word.starts_with('-')) {
            line.operands.push_back(word);
        } else {
            wrong = word;
        }
    }
    // A second operand, where no option given allows several.
    const bool several =
        tool.fileOperands || std::any_of(tool.withSeveral.begin(), tool.withSeveral.end(),
                                         [&](std::string_view option) { return line.has(option); });
    // Checked after the loop because the option that allows several may follow the operands.
    if (!wrong && line.operands.size() > 1 && !several) wrong = line.operands[1];
    // An option given without the one it needs is itself the wrong one.
    for (const std::string_view given : line.options) {
        // Every name in line.options came from this description, so the lookup finds it. Waiting
        // until all words are read lets the needed option come later.
        const OwnOption& option = *optionNamed(tool, given);
        if (!wrong && !option.needs.empty() && !line.has(option.needs)) wrong = given;
    }
    if (wrong) return {usageError(tool, *wrong), {}, {}, {}};
    if (!answering) return line;
    const std::string_view word = *answering;
    if (word == "--help") {
        return {writeAnswer(tool.name, usageLine(tool) + std::string(tool.summary)), {}, {}, {}};
    }
    if (word == "--version") {
        return {writeAnswer(tool.name, std::string(tool.name) + " (TALLY VAULT) " +
                                           std::string(tool.version) + "\n" +
                                           std::string(VersionNotice)),
                {},
                {},
                {}};
    }
    return line;
}

}  // namespace console
