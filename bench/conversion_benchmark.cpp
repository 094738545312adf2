// Times the conversion of the largest data set (entryTotal 32767: 328 entry
// files, the last of 67 records) against its floor: the same opens, preads and
// pwrites done by a bare loop with no console and no layouts. Prints figures only.
//
//   conversion_benchmark [RUNS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/tool.h"
#include "upgrade/conversion.h"

namespace {

constexpr int EntryTotal = 32767;
constexpr int Files = 328;

int recordsOf(int file) { return file < Files ? 100 : EntryTotal - 100 * (Files - 1); }

void writeDataSet(const std::filesystem::path& directory) {
    std::ofstream totals(directory / "TVTOTDAT.DAT", std::ios::binary | std::ios::trunc);
    totals << '\xff' << '\x7f' << "  " << "BENCHMARK " << 'B';
    std::string record(206, ' ');
    for (int file = 1; file <= Files; ++file) {
        std::string bytes;
        for (int r = 1; r <= recordsOf(file); ++r) {
            std::snprintf(record.data(), 31, "ENTRY %05d-%03d", file, r);
            record.replace(114, 4, std::to_string(1000 + r % 9000));
            bytes += record;
        }
        std::ofstream(directory / ("TV" + std::to_string(file) + ".DAT"), std::ios::binary | std::ios::trunc)
            << bytes;
    }
}

// The conversion's system calls and nothing else.
void floorLoop() {
    char buffer[210] = {};
    int fd = open("TVTOTDAT.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    (void)!pread(fd, buffer, 15, 0);
    close(fd);
    fd = open("TVTOTCLR.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    (void)!pwrite(fd, buffer, 21, 0);
    close(fd);
    for (int file = 1; file <= Files; ++file) {
        const std::string name = "TV" + std::to_string(file) + ".DAT";
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        for (int r = 0; r < recordsOf(file); ++r) (void)!pread(fd, buffer, 206, off_t(r) * 206);
        close(fd);
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        for (int r = 0; r < recordsOf(file); ++r) (void)!pwrite(fd, buffer, 210, off_t(r) * 210);
        close(fd);
    }
}

using Milliseconds = std::chrono::duration<double, std::milli>;

template <typename Work>
Milliseconds timeOnce(const std::filesystem::path& directory, Work work) {
    writeDataSet(directory);
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("conversion-benchmark-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);

    console::startTool("UPGRADER");  // the screen goes where it would: this terminal, if any
    // Taken in turns, so that a busy moment of the machine falls on both; the
    // fastest run of each is the one least disturbed.
    Milliseconds conversion = Milliseconds::max();
    Milliseconds floor = Milliseconds::max();
    for (int run = 0; run < runs; ++run) {
        conversion = std::min(conversion, timeOnce(directory, upgrade::runUpgrade));
        floor = std::min(floor, timeOnce(directory, floorLoop));
    }
    console::textConsole().handBack();

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(directory);
    std::printf("\nconversion of %d entries in %d files, fastest of %d runs\n", EntryTotal, Files, runs);
    std::printf("  upgrader: %8.2f ms\n", conversion.count());
    std::printf("  floor:    %8.2f ms (the same system calls, nothing else)\n", floor.count());
    std::printf("  ratio:    %8.3f\n", conversion / floor);
    return 0;
}
