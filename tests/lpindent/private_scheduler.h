// A print scheduler of the test's own, started and stopped by it, in a
// directory of its own: its own configuration and spool, a Unix socket and a
// loopback port, no browsing, no web interface, everyone allowed everything
// but the queue Locked, which asks for a password over the network.
// Its queues print to the tests' capture backend, which keeps each job's bytes.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"

namespace harness {

class PrivateScheduler {
public:
    // `configuration`: further lines of the scheduler's own configuration.
    explicit PrivateScheduler(const std::string& configuration = "") {
        namespace fs = std::filesystem;
        for (const char* part : {"backend", "spool", "tmp", "cache", "state", "log", "ssl"})
            fs::create_directory(file(part));
        chmod(file("ssl").c_str(), 0700);  // its own certificate, made when first asked for
        // The rest of the scheduler's programs are the system's.
        for (const char* part : {"filter", "cgi-bin", "daemon", "notifier", "monitor"})
            fs::create_directory_symlink(std::string("/usr/lib/cups/") + part, file(part));
        // Only its owner may change a backend, or the scheduler will not run it;
        // one only its owner may run is run as that owner.
        fs::copy_file(CAPTURE_BACKEND_PATH, file("backend/capture"));
        chmod(file("backend/capture").c_str(), 0700);
        port_ = freePort();
        writeFile(file("cupsd.conf"),
                  "Listen " + socket() + "\nListen 127.0.0.1:" + std::to_string(port_) +
                      "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                      "<Location />\n  Order allow,deny\n  Allow all\n"
                      "</Location>\n"
                      // A queue that wants a password over the network.
                      "<Location /printers/Locked>\n  AuthType Basic\n"
                      "  Require valid-user\n</Location>\n<Policy default>\n  <Limit All>\n"
                      "    Order allow,deny\n    Allow all\n  </Limit>\n"
                      "</Policy>\n" +
                      configuration);
        const std::string root = directory_.path();
        writeFile(file("cups-files.conf"),
                  "ServerRoot " + root + "\nServerBin " + root + "\nRequestRoot " + root +
                      "/spool\nTempDir " + root + "/tmp\nCacheDir " + root + "/cache\nStateDir " +
                      root + "/state\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                      "/log/access_log\nPageLog " + root + "/log/page_log\nPrintcap " + root +
                      "/printcap\nSystemGroup root\n");
        start();
    }
    ~PrivateScheduler() { stop(); }
    PrivateScheduler(const PrivateScheduler&) = delete;
    PrivateScheduler& operator=(const PrivateScheduler&) = delete;

    std::string socket() const { return file("cups.sock"); }
    std::uint16_t port() const { return port_; }
    std::string file(const std::string& name) const { return directory_.file(name); }
    // What a job's bytes are kept in, for a queue made by addQueue.
    std::string captureDirectory(const std::string& queue) const { return file("out-" + queue); }

    // A queue, enabled and accepting jobs.
    void addQueue(const std::string& queue) {
        std::filesystem::create_directory(captureDirectory(queue));
        chmod(captureDirectory(queue).c_str(), 0777);
        administer({"lpadmin", "-p", queue, "-v", "capture:" + captureDirectory(queue), "-E"});
    }
    // One of the spooler's own commands, run against this scheduler.
    void administer(std::vector<std::string> command) {
        command.insert(command.begin(), {"/usr/bin/env", "CUPS_SERVER=" + socket()});
        const ExitResult exit = runWithoutTerminal(command, directory_.path(), "", file("said"));
        if (exit != ExitResult{true, 0})
            throw std::runtime_error(command[2] + ": " + readFile(file("said")));
    }
    // The bytes of job `id` as the queue's printer got them, once it has.
    std::string printed(const std::string& queue, int id,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        const std::string path = captureDirectory(queue) + "/job-" + std::to_string(id);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!fileExists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fileExists(path) ? readFile(path) : "(never printed)";
    }
    // How long it took to take connections.
    std::chrono::microseconds startup() const { return startup_; }

private:
    static std::uint16_t freePort() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        close(listener);
        return ntohs(address.sin_port);
    }
    void start() {
        const auto started = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", file("cupsd.conf").c_str(), "-s",
                  file("cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once its socket takes a connection.
        const auto deadline = started + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fileExists(socket()) &&
                runWithoutTerminal({"/usr/bin/env", "CUPS_SERVER=" + socket(), "lpstat", "-r"},
                                   directory_.path(), "") == ExitResult{true, 0}) {
                startup_ = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the scheduler ended: " + readFile(file("log/error_log")));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        throw std::runtime_error("the scheduler did not start");
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    TemporaryDirectory directory_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::chrono::microseconds startup_{};
};

}  // namespace harness
