/*
 * Runs a tool's work and turns each way it can end into an exit status and a text for standard
 * error. For a flow there are two layers of catching: the inner one reports while the console
 * still exists, the outer one takes what escapes it, such as a failure to set up the terminal or
 * to write the report. A command has one layer, as it has no console.
 */
#include "tool/tool.h"

#include <exception>
#include <new>
#include <string>

#include "report.h"
#include "system/system.h"
#include "terminal/terminfo.h"
#include "tool/command_line.h"

namespace console {
namespace {

std::string internalError(const ToolName& tool, std::string_view what) {
    return std::string(tool.command) + ": internal error: " + std::string(what) + "\n";
}

// The flow's own failures, reported on the console while it is still there.
ToolOutcome runOnConsole(const ToolName& tool, const ToolFlow& flow, TextConsole& textConsole) {
    try {
        return {flow(textConsole), ""};
    } catch (const FatalError& error) {
        return reportFatalError(textConsole, tool, error);
    } catch (const BreakRequest&) {
        return reportBreak(textConsole);
    } catch (const std::bad_alloc&) {
        // The flow's own objects are already unwound here, so what they held is free again for
        // building the report.
        return reportFatalError(textConsole, tool,
                                FatalError(ErrorNumber::OutOfMemory, tool.outOfMemory));
    }
}

}  // namespace

int runTool(const ToolName& tool, const ToolFlow& flow) {
    // Declared outside the try so that it outlives the session and console, which are destroyed
    // before its text is written.
    ToolOutcome outcome;
    try {
        TerminalSession session;
        TextConsole textConsole(session);
        outcome = runOnConsole(tool, flow, textConsole);
        // Not reached when an exception leaves runOnConsole; the session's destructor then does
        // the work.
        textConsole.handBack();
    } catch (const UnusableTerminal& refused) {
        std::string said = std::string(tool.command) + ": " + refused.what() + "\n";
        if (!tool.withoutScreen.empty())
            said += std::string(tool.command) + ": " + std::string(tool.withoutScreen) + "\n";
        outcome = {ExitStatus::Failed, said};
    } catch (const std::exception& unknown) {
        // The session has handed the terminal back as it went.
        outcome = {ExitStatus::Failed, internalError(tool, unknown.what())};
    } catch (...) {
        outcome = {ExitStatus::Failed, internalError(tool, "an exception of an unknown kind")};
    }
    // After the hand-back, so that the line stands where the shell goes on.
    writeDiagnostic(outcome.diagnostic);
    return static_cast<int>(outcome.status);
}

int runCommand(const ToolName& tool, const ToolCommand& command) {
    try {
        std::string answer;
        const int status = command(tool.command, answer);
        const int written = writeAnswer(tool.command, answer);
        // A failed write outweighs the command's own status: status 0 with written 1 gives 1.
        return written != 0 ? written : status;
    } catch (const FatalError& error) {
        writeDiagnostic(error.diagnostic(tool.command));
    } catch (const BreakRequest&) {
        // Ctrl+C, where a command waits: ended as a break ends a tool.
        return static_cast<int>(ExitStatus::Broken);
    } catch (const std::bad_alloc&) {
        writeDiagnostic(
            FatalError(ErrorNumber::OutOfMemory, tool.outOfMemory).diagnostic(tool.command));
    } catch (const std::exception& unknown) {
        writeDiagnostic(internalError(tool, unknown.what()));
    } catch (...) {
        writeDiagnostic(internalError(tool, "an exception of an unknown kind"));
    }
    // Reached from each handler above except the break's, which returns its own status.
    return static_cast<int>(ExitStatus::Failed);
}

}  // namespace console
