// Runs a built program on a pseudo-terminal, types into it, and reads its screen
// back through a real terminal emulator.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/terminal_emulator.h"

namespace harness {

using namespace std::chrono_literals;

struct SessionOptions {
    std::vector<std::string> command;
    std::string directory = ".";
    int rows = 25;
    int columns = 80;
    // Added to (or replacing in) the environment; TERM and the locale are set for
    // an xterm-like UTF-8 terminal unless given here.
    std::vector<std::pair<std::string, std::string>> environment;
    // Removed from the environment, after the above.
    std::vector<std::string> unsetEnvironment;
    // Standard input redirected from a file with these bytes, not the terminal.
    std::optional<std::string> standardInput;
    // Standard output redirected to this file, not the terminal.
    std::optional<std::string> standardOutputFile;
    // Bytes typed on the terminal before the program starts.
    std::string typeAhead;
    // Runs the program as a shell with job control would: in a process group of
    // its own in the foreground, so that a stop signal really stops it.
    bool jobControl = false;
    // With job control: the job starts in the background (`program &`).
    bool background = false;
};

struct ExitResult {
    bool exited = false;  // false: killed by a signal, or still running at the time limit
    int status = -1;      // exit status, or the signal number
    bool operator==(const ExitResult&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ExitResult& result) {
        return out << (result.exited ? "exit status " : "signal ") << result.status;
    }
};

class PtySession {
public:
    explicit PtySession(SessionOptions options);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void type(std::string_view bytes);
    // Reads what the program writes during `time`.
    void pump(std::chrono::milliseconds time);
    // Pumps until `condition` holds or `limit` passes; says whether it held.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);
    // Waits until the row, from `column` on, starts with `text` (UTF-8).
    bool waitForText(int row, int column, std::string_view text,
                     std::chrono::milliseconds limit = 10s);
    ExitResult waitForExit(std::chrono::milliseconds limit = 20s);
    // Presses `key` until the program ends, as a user does at "Hit any key":
    // keys pressed during the pause before the wait are dropped, and its end is
    // the one event that tells the wait had begun. Says whether it ended.
    bool pressUntilExit(std::string_view key = "x", std::chrono::milliseconds limit = 10s);
    void sendSignal(int signal);
    // With job control, as a shell's bg and fg: the job goes on in the
    // background, or is brought to the foreground, and is continued.
    void jobToBackground();
    void jobToForeground();
    pid_t pid() const { return pid_; }
    bool running();

    TerminalEmulator& screen() { return emulator_; }
    // Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }
    // The terminal's mode as stty would report it, now and before the program started.
    termios terminalMode() const;
    const termios& initialMode() const { return initialMode_; }
    // Bytes typed that no program has read: what a shell would read next.
    int unreadInput() const;
    // Reads them as the shell does while the program is stopped.
    std::string shellReads();
    void resize(int rows, int columns);

private:
    // Reads what the program has written, waiting up to `wait` for the first byte.
    void readAvailable(std::chrono::milliseconds wait);

    TerminalEmulator emulator_;
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;    // the program
    pid_t child_ = -1;  // the process the harness waits for: the program, or its "shell"
    std::optional<ExitResult> exit_;
    std::string output_;
    std::string inputFile_;
    termios initialMode_{};
};

// A fresh directory under the system's temporary directory, removed with all it holds.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// Runs a command without any terminal (in a session of its own, standard input
// from `input`, standard output and error to `output`), and waits for it.
ExitResult runWithoutTerminal(const std::vector<std::string>& command, const std::string& directory,
                              const std::string& input, const std::string& output = "/dev/null");

// A process's state letter (T when stopped) and the processor time it has used,
// in clock ticks, from /proc.
struct ProcessStat {
    char state = '?';
    long ticks = 0;
};
ProcessStat processStat(pid_t pid);

// The command prefix that runs a program as another user (nobody) when the tests
// run as root, who ignores file permissions; nothing otherwise.
std::vector<std::string> asAnotherUser();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

}  // namespace harness
