// lpindent's job against cat: the bytes a second that lpindent streams a
// document to a device, beside `cat FILE > DEVICE` on the same file and device
// in the same run, and lpindent's peak memory for a long document beside its
// peak for a short one. The device is /dev/null, which takes every byte at
// once, so that the figures are lpindent's own cost; then a printer on the
// loopback network, a reader that takes every byte, beside cat writing to it
// through the shell's /dev/tcp.
//
//   print_job_benchmark [--megabytes N] [--runs N] [--in DIRECTORY]
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "measured_run.h"

namespace {

struct Measured {
    double seconds;
    long peakKilobytes;
};

// `argv` with `input` on its standard input and LPINDENT_DEVICE=`device`; a
// run that fails ends the benchmark.
Measured run(const std::vector<std::string>& argv, const std::string& input,
             const std::string& device = "/dev/null") {
    const bench::Measured measured = bench::measure(argv, input, {{"LPINDENT_DEVICE", device}});
    if (!measured.succeeded) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {measured.took.count() / 1000, measured.peakKilobytes};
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

// A printer on the loopback network that takes every byte of every connection.
class LoopbackReader {
public:
    LoopbackReader() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0)
            std::exit(1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        reader_ = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            for (;;) {
                const int connection = accept(listener_, nullptr, nullptr);
                if (connection < 0 || stop_) break;
                while (read(connection, buffer.data(), buffer.size()) > 0) {
                }
                close(connection);
            }
        });
    }
    ~LoopbackReader() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        reader_.join();
        close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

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
    std::vector<double> catShort;
    std::vector<double> lpindent;
    std::vector<double> lpindentShort;
    long longPeak = 0;
    long shortPeak = 0;
    for (int i = 0; i < runs; ++i) {
        cat.push_back(run({"/bin/cat", longOne}, "").seconds);
        catShort.push_back(run({"/bin/cat", shortOne}, "").seconds);
        const Measured measured = run({LPINDENT_PATH, longOne}, "12\n");
        lpindent.push_back(measured.seconds);
        longPeak = std::max(longPeak, measured.peakKilobytes);
        const Measured short_ = run({LPINDENT_PATH, shortOne}, "12\n");
        lpindentShort.push_back(short_.seconds);
        shortPeak = std::max(shortPeak, short_.peakKilobytes);
    }
    const double catRate = bytes / bench::median(cat) / 1e6;
    const double lpindentRate = bytes / bench::median(lpindent) / 1e6;
    // The start and the first MiB apart: the rate of the stream itself.
    const double streamed = bytes - 1024 * 1024;
    const double catStreamRate = streamed / (bench::median(cat) - bench::median(catShort)) / 1e6;
    const double lpindentStreamRate =
        streamed / (bench::median(lpindent) - bench::median(lpindentShort)) / 1e6;
    std::printf("document: %ld MiB of plain text, to /dev/null, median of %d runs\n", megabytes,
                runs);
    std::printf("cat FILE > DEVICE:  %8.0f MB/s, %8.0f MB/s past the first MiB, start %.1f ms\n",
                catRate, catStreamRate, bench::median(catShort) * 1e3);
    std::printf("lpindent FILE:      %8.0f MB/s, %8.0f MB/s past the first MiB, start %.1f ms\n",
                lpindentRate, lpindentStreamRate, bench::median(lpindentShort) * 1e3);
    std::printf("                    %.2f of cat's, %.2f past the first MiB\n",
                lpindentRate / catRate, lpindentStreamRate / catStreamRate);
    std::printf("lpindent peak memory: %ld KiB for %ld MiB, %ld KiB for 1 MiB (+%ld KiB)\n",
                longPeak, megabytes, shortPeak, longPeak - shortPeak);

    LoopbackReader reader;
    const std::string port = std::to_string(reader.port());
    std::vector<double> catToSocket;
    std::vector<double> lpindentToSocket;
    for (int i = 0; i < runs; ++i) {
        catToSocket.push_back(
            run({"/bin/bash", "-c", "cat '" + longOne + "' > /dev/tcp/127.0.0.1/" + port}, "")
                .seconds);
        lpindentToSocket.push_back(
            run({LPINDENT_PATH, longOne}, "12\n", "socket://127.0.0.1:" + port).seconds);
    }
    const double catSocketRate = bytes / bench::median(catToSocket) / 1e6;
    const double lpindentSocketRate = bytes / bench::median(lpindentToSocket) / 1e6;
    std::printf("to a printer on the loopback network:\n");
    std::printf("cat FILE > /dev/tcp: %8.0f MB/s\n", catSocketRate);
    std::printf("lpindent FILE:       %8.0f MB/s  (%.2f of cat's)\n", lpindentSocketRate,
                lpindentSocketRate / catSocketRate);
    std::remove(longOne.c_str());
    std::remove(shortOne.c_str());
    return 0;
}
