// The upgrader run as a script runs it: answered Y from a file, no terminal,
// its report and diagnostic read back; and its --status option.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"

namespace upgrade_run {

using harness::ExitResult;

inline constexpr const char* Journal = "TVUPGRAD.JNL";
inline const ExitResult Success{true, 0};
inline const ExitResult Failed{true, 1};

struct RunResult {
    ExitResult exit;
    std::string report;      // the report line on standard output, without its CR LF
    std::string diagnostic;  // the line on standard error, without its LF
};

// The upgrader answered Y; `prefix` runs it under another program (strace,
// prlimit, setpriv). A run that hangs is stopped after 10 seconds.
inline RunResult upgrade(const std::string& directory, std::vector<std::string> prefix = {}) {
    harness::TemporaryDirectory elsewhere;
    prefix.insert(prefix.begin(), {"timeout", "10"});
    prefix.push_back(UPGRADER_PATH);
    RunResult run{harness::runWithoutTerminal(prefix, directory, "Y", elsewhere.file("out")), "",
                  ""};
    // Standard output and error share the file: "\r\nREPORT\r\n" then "DIAGNOSTIC\n".
    const std::string out = harness::readFile(elsewhere.file("out"));
    const std::size_t end = out.find("\r\n", 2);
    if (out.starts_with("\r\n") && end != std::string::npos) {
        run.report = out.substr(2, end - 2);
        run.diagnostic = out.substr(end + 2);
    } else {
        run.diagnostic = out;
    }
    if (run.diagnostic.ends_with('\n')) run.diagnostic.pop_back();
    return run;
}

// Makes the upgrader's `when`th `call` (counting only those on `paths`, where
// given) do `fault` ("error=ENOSPC", "signal=KILL", "delay_enter=USEC"), as a
// prefix for a run; `when` in strace's words ("3", or "1+" for every one).
inline std::vector<std::string> injected(const std::string& call, const std::string& fault,
                                         const std::string& when,
                                         const std::vector<std::string>& paths = {}) {
    std::vector<std::string> prefix = {"strace", "-f", "-o", "/dev/null"};
    for (const std::string& path : paths) prefix.insert(prefix.end(), {"-P", path});
    prefix.insert(prefix.end(),
                  {"-e", "trace=" + call, "-e", "inject=" + call + ":" + fault + ":when=" + when});
    return prefix;
}
inline std::vector<std::string> injected(const std::string& call, const std::string& fault,
                                         int when, const std::vector<std::string>& paths = {}) {
    return injected(call, fault, std::to_string(when), paths);
}

// Kills the upgrader at its `when`th positioned write, as a prefix for a run:
// the journal's manifest takes the first (its saved bytes go in one vectored
// write); converting, TVTOTCLR.DAT the second, then one a record.
inline std::vector<std::string> killedAtWrite(int when) {
    return injected("pwrite64", "signal=KILL", when);
}

struct StatusOutcome {
    ExitResult exit;
    std::string text;  // standard output, then standard error
};

// The upgrader with `arguments`, no terminal and no input, as a script runs it.
inline StatusOutcome runUpgrader(const std::string& directory,
                                 const std::vector<std::string>& arguments,
                                 std::vector<std::string> prefix = {}) {
    harness::TemporaryDirectory elsewhere;
    prefix.insert(prefix.begin(), {"timeout", "10"});
    prefix.push_back(UPGRADER_PATH);
    prefix.insert(prefix.end(), arguments.begin(), arguments.end());
    const ExitResult exit =
        harness::runWithoutTerminal(prefix, directory, "", elsewhere.file("out"));
    return {exit, harness::readFile(elsewhere.file("out"))};
}

inline StatusOutcome status(const std::string& directory, std::vector<std::string> prefix = {}) {
    return runUpgrader(directory, {"--status"}, std::move(prefix));
}

// upgrader --revert --yes, as a script runs it.
inline StatusOutcome revert(const std::string& directory, std::vector<std::string> prefix = {}) {
    return runUpgrader(directory, {"--revert", "--yes"}, std::move(prefix));
}

inline std::string report(const std::string& message, const char* location) {
    return message + " in module UPGRADER at address 1A2F:" + location;
}

// Until `condition` holds, looked at every 2 ms for `limit` at the most: for an
// event that the system shows only in a file (a lock in /proc/locks, a file's
// length), never a guess of how long a step takes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Until a process holds the directory's lock, as the kernel's table shows it.
inline bool waitForDirectoryLock(const std::string& directory) {
    struct stat held {};
    if (stat(directory.c_str(), &held) != 0) return false;
    const std::string inode = ":" + std::to_string(held.st_ino) + " ";
    return waitFor([&] {
        const std::string locks = harness::readFile("/proc/locks");
        for (std::size_t at = locks.find(inode); at != std::string::npos;
             at = locks.find(inode, at + 1)) {
            const std::size_t line = locks.rfind('\n', at) + 1;
            if (locks.substr(line, at - line).find("FLOCK") != std::string::npos) return true;
        }
        return false;
    });
}

// The user nobody, whom the tests make the owner of a directory root converts.
inline const passwd& nobody() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) throw std::runtime_error("no user nobody");
    return *user;
}

// Each call of the run that would change a file, from an strace -y of it.
inline std::vector<std::string> changingCalls(const std::string& trace) {
    std::vector<std::string> calls;
    const std::regex changing(
        R"(\b(pwrite64|write|ftruncate|unlink|unlinkat|rename|renameat2?|mkdir)\(|O_CREAT|O_TRUNC)");
    const std::regex standardStreams(R"(\bwrite\([12]<)");
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Writes to the terminal, the report's output and the tool's own pipes change no file.
        const bool ownOutput = line.find("/dev/") != std::string::npos ||
                               line.find("<pipe:") != std::string::npos ||
                               std::regex_search(line, standardStreams);
        if (std::regex_search(line, changing) && !ownOutput) calls.push_back(line);
    }
    return calls;
}

}  // namespace upgrade_run
