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

#include "terminal/text_console.h"
#include "upgrade/run_upgrade.h"

namespace {

constexpr int EntryTotal = 32767;
constexpr int Files = 328;

int recordsOf(int file) { return file < Files ? 100 : EntryTotal - 100 * (Files - 1); }

void writeDataSet(const std::filesystem::path& directory) {
    std::ofstream totals(directory / "TVTOTDAT.DAT", std::ios::binary | std::ios::trunc);
    totals << '\xff' << '\x7f' << "  "
           << "BENCHMARK " << 'B';
    std::string record(206, ' ');
    for (int file = 1; file <= Files; ++file) {
        std::string bytes;
        for (int r = 1; r <= recordsOf(file); ++r) {
            std::snprintf(record.data(), 31, "ENTRY %05d-%03d", file, r);
            record.replace(114, 4, std::to_string(1000 + r % 9000));
            bytes += record;
        }
        std::ofstream(directory / ("TV" + std::to_string(file) + ".DAT"),
                      std::ios::binary | std::ios::trunc)
            << bytes;
    }
}

// The conversion's system calls and nothing else; with `durable`, also the
// journal's: the saved bytes written and synced before each rewrite, the file
// synced after it, the journal emptied and synced.
void floorLoop(bool durable) {
    std::string saved(21000, '\0');
    char buffer[210] = {};
    const int journal = durable ? open("TVUPGRAD.JNL", O_RDWR | O_CREAT | O_CLOEXEC, 0666) : -1;
    auto rewrite = [&](const char* name, int records, std::size_t length) {
        const int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (durable) {
            (void)!pread(fd, saved.data(), saved.size(), 0);
            (void)!pwrite(journal, saved.data(), saved.size(), 0);
            fsync(journal);
        }
        for (int r = 0; r < records; ++r)
            (void)!pwrite(fd, buffer, length, off_t(r) * off_t(length));
        if (durable) {
            fsync(fd);
            (void)!ftruncate(journal, 0);
            fsync(journal);
        }
        close(fd);
    };
    int fd = open("TVTOTDAT.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    (void)!pread(fd, buffer, 15, 0);
    close(fd);
    rewrite("TVTOTCLR.DAT", 1, 21);
    for (int file = 1; file <= Files; ++file) {
        const std::string name = "TV" + std::to_string(file) + ".DAT";
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        for (int r = 0; r < recordsOf(file); ++r) (void)!pread(fd, buffer, 206, off_t(r) * 206);
        close(fd);
        rewrite(name.c_str(), recordsOf(file), 210);
    }
    if (durable) {
        close(journal);
        unlink("TVUPGRAD.JNL");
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
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("conversion-benchmark-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);

    // The screen goes where it would: this terminal, if any.
    console::TerminalSession session;
    console::TextConsole screen(session);
    auto convert = [&screen] { upgrade::runUpgrade(screen); };
    // Taken in turns, so that a busy moment of the machine falls on both; the
    // fastest run of each is the one least disturbed.
    Milliseconds conversion = Milliseconds::max();
    Milliseconds floor = Milliseconds::max();
    Milliseconds durableFloor = Milliseconds::max();
    for (int run = 0; run < runs; ++run) {
        conversion = std::min(conversion, timeOnce(directory, convert));
        floor = std::min(floor, timeOnce(directory, [] { floorLoop(false); }));
        durableFloor = std::min(durableFloor, timeOnce(directory, [] { floorLoop(true); }));
    }
    screen.handBack();

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(directory);
    std::printf("\nconversion of %d entries in %d files, fastest of %d runs\n", EntryTotal, Files,
                runs);
    std::printf("  upgrader:             %8.2f ms\n", conversion.count());
    std::printf("  floor:                %8.2f ms (its opens, reads and writes, nothing else)\n",
                floor.count());
    std::printf("  floor with journal:   %8.2f ms (and the journal's writes and %d syncs)\n",
                durableFloor.count(), 3 * (Files + 1));
    std::printf("  ratio to floor with journal: %6.3f\n", conversion / durableFloor);
    std::printf("  cost of durability:          %6.3f times the floor\n", durableFloor / floor);
    return 0;
}
