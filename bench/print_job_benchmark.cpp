// lpindent's job against cat: the bytes a second that lpindent streams a
// document to a device, beside `cat FILE > DEVICE` on the same file and device
// in the same run, and lpindent's peak memory for a long document beside its
// peak for a short one. The device is /dev/null, which takes every byte at
// once, so that the figures are lpindent's own cost.
//
//   print_job_benchmark [--megabytes N] [--runs N] [--in DIRECTORY]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Measured {
    double seconds;
    long peakKilobytes;
};

// Runs `argv` with standard input from `input` (a pipe's bytes), standard
// output to `output`, and LPINDENT_DEVICE=/dev/null.
Measured run(const std::vector<std::string>& argv, const std::string& input, const char* output) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const int out = open(output, O_WRONLY);
        dup2(out, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        setenv("LPINDENT_DEVICE", "/dev/null", 1);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[0]);
    if (write(pipeFds[1], input.data(), input.size()) < 0) std::exit(1);
    close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

std::string document(const std::string& directory, const char* name, long megabytes) {
    const std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "w");
    std::string line;
    for (int i = 0; i < 64; ++i) line += "a line of a long report, as plain text goes\r\n";
    const long bytes = megabytes * 1024 * 1024;
    for (long written = 0; written < bytes; written += static_cast<long>(line.size()))
        std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    return path;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = 256;
    int runs = 5;
    std::string directory = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--in") == 0) directory = argv[i + 1];
    }
    const std::string longOne = document(directory, "print-job-long.txt", megabytes);
    const std::string shortOne = document(directory, "print-job-short.txt", 1);
    const double bytes = static_cast<double>(megabytes) * 1024 * 1024;
    std::vector<double> cat;
    std::vector<double> lpindent;
    long longPeak = 0;
    long shortPeak = 0;
    for (int i = 0; i < runs; ++i) {
        cat.push_back(run({"/bin/cat", longOne}, "", "/dev/null").seconds);
        const Measured measured = run({LPINDENT_PATH, longOne}, "12\n", "/dev/null");
        lpindent.push_back(measured.seconds);
        longPeak = std::max(longPeak, measured.peakKilobytes);
        shortPeak =
            std::max(shortPeak, run({LPINDENT_PATH, shortOne}, "12\n", "/dev/null").peakKilobytes);
    }
    const double catRate = bytes / median(cat) / 1e6;
    const double lpindentRate = bytes / median(lpindent) / 1e6;
    std::printf("document: %ld MiB of plain text, to /dev/null, median of %d runs\n", megabytes,
                runs);
    std::printf("cat FILE > DEVICE:  %8.0f MB/s\n", catRate);
    std::printf("lpindent FILE:      %8.0f MB/s  (%.2f of cat's)\n", lpindentRate,
                lpindentRate / catRate);
    std::printf("lpindent peak memory: %ld KiB for %ld MiB, %ld KiB for 1 MiB (+%ld KiB)\n",
                longPeak, megabytes, shortPeak, longPeak - shortPeak);
    std::remove(longOne.c_str());
    std::remove(shortOne.c_str());
    return 0;
}
