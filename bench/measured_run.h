// One run of a program, as the benchmarks time it: forked, its standard input
// a pipe's bytes, waited for with a blocking wait; its time and the peak
// resident memory of it and the processes it waited for.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Milliseconds = std::chrono::duration<double, std::milli>;

struct Measured {
    Milliseconds took;
    long peakKilobytes;
    bool succeeded;  // exited with status 0
};

// `argv` with `input` on its standard input, standard output and error to
// /dev/null, `environment` added to the benchmark's own.
inline Measured measure(const std::vector<std::string>& argv, const std::string& input = "",
                        const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {Milliseconds(0), 0, false};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[0]);
    const bool fed =
        write(pipeFds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const Milliseconds took = std::chrono::steady_clock::now() - start;
    return {took, usage.ru_maxrss, fed && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
