// Times the conversion of the largest data set (entryTotal 32767: 328 entry
// files, the last of 67 records) against its floor: the same opens, preads and
// pwrites done by a bare loop with no console and no layouts, and the same again
// with the journal's group-commit schedule (its writes and syncs). Counts the
// syncs of a real run. Prints figures only.
//
//   conversion_benchmark [RUNS]          interleaved runs, fastest and median
//   conversion_benchmark --slow-disk     every sync of a real run delayed by 10 ms
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int EntryTotal = 32767;
constexpr std::size_t BatchLimit = 1 << 20;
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

enum class Durability { None, SyncFileSystem, SyncEachFile };

// The conversion's system calls and nothing else; made durable as the journal
// does it: the journal created and synced with its directory; for each batch of
// files whose old bytes fit the batch limit, those bytes written to the journal
// and synced, the files rewritten, their content synced (one syncfs, or an
// fdatasync of each), a slot written and synced; the journal removed at the end.
void floorLoop(Durability durability) {
    const bool durable = durability != Durability::None;
    char buffer[210] = {};
    std::string saved;
    const int journal =
        durable ? open("TVUPGRAD.JNL", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
    auto syncDirectory = [] {
        const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        fsync(directory);
        close(directory);
    };
    if (durable) {
        (void)!pwrite(journal, buffer, 64, 0);
        fsync(journal);
        syncDirectory();
    }
    int fd = open("TVTOTDAT.DAT", O_RDWR | O_CLOEXEC);
    (void)!pread(fd, buffer, 15, 0);
    close(fd);

    struct Member {
        int fd;
        int records;
        std::size_t length;  // of a record
    };
    std::vector<Member> batch;
    auto rewriteBatch = [&] {
        if (durable) {
            (void)!pwrite(journal, saved.data(), saved.size(), 1024);
            fsync(journal);
        }
        for (const Member& m : batch) {
            if (m.length == 210) {
                for (int r = 0; r < m.records; ++r) (void)!pread(m.fd, buffer, 206, off_t(r) * 206);
            }
            for (int r = 0; r < m.records; ++r)
                (void)!pwrite(m.fd, buffer, m.length, off_t(r) * off_t(m.length));
        }
        if (durability == Durability::SyncFileSystem) syncfs(batch.front().fd);
        if (durability == Durability::SyncEachFile) {
            for (const Member& m : batch) fdatasync(m.fd);
        }
        if (durable) {
            (void)!pwrite(journal, buffer, 64, 512);
            fsync(journal);
        }
        for (const Member& m : batch) close(m.fd);
        batch.clear();
        saved.clear();
    };
    batch.push_back({open("TVTOTCLR.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666), 1, 21});
    for (int file = 1; file <= Files; ++file) {
        const std::string name = "TV" + std::to_string(file) + ".DAT";
        const int entry = open(name.c_str(), O_RDWR | O_CLOEXEC);
        const std::size_t old = std::size_t(recordsOf(file)) * 206;
        if (durable && saved.size() + old > BatchLimit) rewriteBatch();
        if (durable) {
            const std::size_t at = saved.size();
            saved.resize(at + old);
            (void)!pread(entry, saved.data() + at, old, 0);
        }
        batch.push_back({entry, recordsOf(file), 210});
    }
    rewriteBatch();
    if (durable) {
        close(journal);
        unlink("TVUPGRAD.JNL");
        syncDirectory();
    }
}

using Milliseconds = std::chrono::duration<double, std::milli>;

// A fresh release 1.52 set, on the disk as a user's data is before a run: its
// own writes are not left for the run's syncs to flush.
void prepare(const std::filesystem::path& directory) {
    writeDataSet(directory);
    std::filesystem::remove(directory / "TVTOTCLR.DAT");
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncfs(fd);
    close(fd);
}

Milliseconds timeOnce(const std::filesystem::path& directory, const std::function<void()>& work) {
    prepare(directory);
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - start;
}

struct Figures {
    std::vector<Milliseconds> runs;
    Milliseconds fastest() const { return *std::min_element(runs.begin(), runs.end()); }
    Milliseconds median() const {
        std::vector<Milliseconds> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The real upgrader answered Y without a terminal, under `prefix`; its time.
Milliseconds runUpgrader(const std::filesystem::path& directory, const std::string& prefix) {
    prepare(directory);
    const std::string command = "cd '" + directory.string() + "' && printf Y | " + prefix + " " +
                                UPGRADER_PATH + " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const Milliseconds took = std::chrono::steady_clock::now() - start;
    if (status != 0) std::fprintf(stderr, "the upgrader failed: %s\n", command.c_str());
    return took;
}

// The sync calls of one real run, counted from an strace of it.
int countSyncs(const std::filesystem::path& directory) {
    const std::filesystem::path trace = directory.parent_path() / "benchmark-syncs.trace";
    runUpgrader(directory, "strace -f --seccomp-bpf -o '" + trace.string() +
                               "' -e trace=fsync,fdatasync,syncfs");
    std::ifstream in(trace);
    int syncs = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("sync") != std::string::npos && line.find("= 0") != std::string::npos)
            ++syncs;
    }
    std::filesystem::remove(trace);
    return syncs;
}

}  // namespace

int main(int argc, char** argv) {
    const bool slowDisk = argc > 1 && std::string_view(argv[1]) == "--slow-disk";
    const int runs = argc > 1 && !slowDisk ? std::max(1, std::atoi(argv[1])) : 15;
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("conversion-benchmark-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);

    if (slowDisk) {
        Figures slow;
        for (int run = 0; run < 3; ++run) {
            slow.runs.push_back(
                runUpgrader(directory,
                            "strace -f --seccomp-bpf -o /dev/null -e trace=fsync,fdatasync,syncfs "
                            "-e inject=fsync,fdatasync,syncfs:delay_exit=10000"));
        }
        std::printf(
            "\nslow disk (every sync 10 ms), %d entries in %d files, 3 runs of the upgrader\n",
            EntryTotal, Files);
        std::printf("  fastest %8.1f ms, median %8.1f ms, %d syncs a run\n", slow.fastest().count(),
                    slow.median().count(), countSyncs(directory));
    } else {
        Figures conversion;
        Figures floor;
        Figures groupCommit;
        Figures syncEach;
        // Taken in turns, so that a busy moment of the machine falls on all.
        for (int run = 0; run < runs; ++run) {
            conversion.runs.push_back(runUpgrader(directory, ""));
            floor.runs.push_back(timeOnce(directory, [] { floorLoop(Durability::None); }));
            groupCommit.runs.push_back(
                timeOnce(directory, [] { floorLoop(Durability::SyncFileSystem); }));
            syncEach.runs.push_back(
                timeOnce(directory, [] { floorLoop(Durability::SyncEachFile); }));
        }

        std::printf("\nconversion of %d entries in %d files, %d interleaved runs\n", EntryTotal,
                    Files, runs);
        auto show = [](const char* name, const Figures& figures, const char* what) {
            std::printf("  %-34s fastest %8.2f ms, median %8.2f ms%s\n", name,
                        figures.fastest().count(), figures.median().count(), what);
        };
        show("upgrader:", conversion, "");
        show("floor:", floor, " (its opens, reads and writes)");
        show("floor with group commit, syncfs:", groupCommit, " (and the journal's)");
        show("floor with group commit, fdatasync:", syncEach, " (a data sync a file)");
        std::printf("  ratio to the floor:                    fastest %6.3f, median %6.3f\n",
                    conversion.fastest() / floor.fastest(), conversion.median() / floor.median());
        std::printf("  ratio to the floor with group commit:  fastest %6.3f, median %6.3f\n",
                    conversion.fastest() / groupCommit.fastest(),
                    conversion.median() / groupCommit.median());
        std::printf("  syncs of one real run: %d\n", countSyncs(directory));
    }

    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(directory);
    return 0;
}
