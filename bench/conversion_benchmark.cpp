// Times the conversion of the largest data set (entryTotal 32767: 328 entry
// files, the last of 67 records) by the real upgrader, run as a user runs it
// (`echo Y | upgrader` in the directory), against its floor: a program that
// does the same per-record transfers on the same files with the least durable
// schedule an undo journal allows. Both are run in turns, from a data set
// already on the disk. Prints figures only.
//
//   conversion_benchmark [--runs N] [--slow-disk MS] [--journal-limit BYTES] [--in DIR]
//                        [--revert]
//
//   --slow-disk MS        every sync of both delayed by MS ms (strace), as on a
//                         USB stick (10) or a network share (50)
//   --journal-limit BYTES the journal of both may not grow past BYTES (a file
//                         size limit), as on a disk short of room: several batches
//   --in DIR              the data set in DIR (the system's temporary directory by
//                         default); on a tmpfs (/dev/shm) a sync costs nothing,
//                         and only the work above the floor shows
//   --revert              the way back: `upgrader --revert --yes` over the same
//                         set in release 2.0's layout, against the floor's revert
//
// It prints each side's time, syncs and peak resident memory.
//
// The floor's schedule, for each batch of files whose old bytes fit the journal:
// the old bytes read (one read a file) and written to the journal, fsync (and,
// for the first, the directory's fsync, so that the journal's name is durable);
// the files rewritten record by record (206-byte reads, 210-byte writes); one
// syncfs. At the end the journal is removed and the directory synced.
// Reverting, each file is cut to its 206-byte records first and read in
// 210-byte records, and TVTOTCLR.DAT is removed at the end, the directory
// synced again.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "measured_run.h"

namespace {

constexpr int EntryTotal = 32767;
constexpr int Files = 328;

int recordsOf(int file) { return file < Files ? 100 : EntryTotal - 100 * (Files - 1); }

// Which way the runs go.
bool reverting = false;
std::size_t oldRecord() { return reverting ? 210 : 206; }
std::size_t newRecord() { return reverting ? 206 : 210; }

// Release 1.52's set, or (reverting) release 2.0's, with its TVTOTCLR.DAT.
void writeDataSet(const std::filesystem::path& directory) {
    std::ofstream totals(directory / "TVTOTDAT.DAT", std::ios::binary | std::ios::trunc);
    totals << '\xff' << '\x7f' << "  "
           << "BENCHMARK " << 'B';
    if (reverting) {
        std::ofstream(directory / "TVTOTCLR.DAT", std::ios::binary | std::ios::trunc)
            << '\xff' << '\x7f' << "  "
            << "BENCHMARK " << 'B' << std::string("\x07\0\0\0\0\0", 6);
    }
    std::string record(oldRecord(), ' ');
    for (int file = 1; file <= Files; ++file) {
        std::string bytes;
        for (int r = 1; r <= recordsOf(file); ++r) {
            std::snprintf(record.data(), 31, "ENTRY %05d-%03d", file, r);
            const std::string code = std::to_string(1000 + r % 9000);
            const std::string field7 = reverting ? code.substr(0, 2) + "-" + code.substr(2) : code;
            record.replace(114, field7.size(), field7);
            bytes += record;
        }
        std::ofstream(directory / ("TV" + std::to_string(file) + ".DAT"),
                      std::ios::binary | std::ios::trunc)
            << bytes;
    }
}

void syncDirectory() {
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(directory);
    close(directory);
}

// The floor, in the current directory: see the top of the file.
int floorRun(std::size_t journalLimit) {
    char buffer[210] = {};
    int fd = open("TVTOTDAT.DAT", O_RDONLY | O_CLOEXEC);
    (void)!pread(fd, buffer, 15, 0);
    close(fd);
    const int journal = open("TVUPGRAD.JNL", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool first = true;
    std::vector<int> batch;  // file numbers; 0 is TVTOTCLR.DAT (converting)
    std::string saved;
    auto rewriteBatch = [&] {
        (void)!pwrite(journal, saved.data(), saved.size(), 0);
        fsync(journal);
        if (first) syncDirectory();
        first = false;
        for (int file : batch) {
            if (file == 0) {
                fd = open("TVTOTCLR.DAT", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
                (void)!pwrite(fd, buffer, 21, 0);
            } else {
                fd = open(("TV" + std::to_string(file) + ".DAT").c_str(), O_RDWR | O_CLOEXEC);
                const auto records = static_cast<std::size_t>(recordsOf(file));
                std::string held(records * oldRecord(), '\0');
                for (std::size_t r = 0; r < records; ++r)
                    (void)!pread(fd, held.data() + r * oldRecord(), oldRecord(),
                                 off_t(r * oldRecord()));
                if (reverting) (void)!ftruncate(fd, off_t(records * newRecord()));
                for (std::size_t r = 0; r < records; ++r)
                    (void)!pwrite(fd, held.data() + r * oldRecord(), newRecord(),
                                  off_t(r * newRecord()));
            }
            close(fd);
        }
        syncfs(journal);
        batch.clear();
        saved.clear();
    };
    if (!reverting) batch.push_back(0);
    for (int file = 1; file <= Files; ++file) {
        const std::size_t old = std::size_t(recordsOf(file)) * oldRecord();
        if (saved.size() + old > journalLimit) rewriteBatch();
        fd = open(("TV" + std::to_string(file) + ".DAT").c_str(), O_RDONLY | O_CLOEXEC);
        const std::size_t at = saved.size();
        saved.resize(at + old);
        (void)!pread(fd, saved.data() + at, old, 0);
        close(fd);
        batch.push_back(file);
    }
    rewriteBatch();
    close(journal);
    unlink("TVUPGRAD.JNL");
    syncDirectory();
    if (reverting) {
        unlink("TVTOTCLR.DAT");
        syncDirectory();
    }
    return 0;
}

using bench::Milliseconds;

// A fresh set, on the disk as a user's data is before a run: its
// own writes are not left for the run's syncs to flush.
void prepare(const std::filesystem::path& directory) {
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        std::filesystem::remove(entry.path());
    writeDataSet(directory);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncfs(fd);
    close(fd);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// `command` run by the shell in the directory, answered Y: its time and peak
// memory (the largest resident set of the run's processes).
bench::Measured timeRun(const std::filesystem::path& directory, const std::string& command) {
    prepare(directory);
    const std::string line =
        "cd " + quoted(directory.string()) + " && printf Y | " + command + " >/dev/null 2>&1";
    const bench::Measured run = bench::measure({"/bin/sh", "-c", line});
    if (!run.succeeded) std::fprintf(stderr, "failed: %s\n", line.c_str());
    return run;
}

// The syncs of one run of `command`, counted from an strace of it.
int countSyncs(const std::filesystem::path& directory, const std::string& command) {
    const std::filesystem::path trace = directory.parent_path() / "benchmark-syncs.trace";
    timeRun(directory, "strace -f --seccomp-bpf -o " + quoted(trace.string()) +
                           " -e trace=fsync,fdatasync,syncfs " + command);
    std::ifstream in(trace);
    int syncs = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("sync") != std::string::npos && line.find("= 0") != std::string::npos)
            ++syncs;
    }
    std::filesystem::remove(trace);
    return syncs;
}

struct Figures {
    std::vector<Milliseconds> runs;
    long peakKilobytes = 0;
    void add(const bench::Measured& run) {
        runs.push_back(run.took);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }
    Milliseconds fastest() const { return *std::min_element(runs.begin(), runs.end()); }
    Milliseconds median() const { return bench::median(runs); }
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int slowDiskMs = 0;
    std::size_t journalLimit = 0;  // none
    std::filesystem::path in = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--revert") reverting = true;
        if (option == "--floor") return floorRun(std::strtoull(value, nullptr, 10));
        if (option == "--runs") runs = std::max(1, std::atoi(value));
        if (option == "--slow-disk") slowDiskMs = std::atoi(value);
        if (option == "--journal-limit") journalLimit = std::strtoull(value, nullptr, 10);
        if (option == "--in") in = value;
        if (option.starts_with("--") && option != "--revert") ++i;
    }
    const std::filesystem::path directory =
        in / ("conversion-benchmark-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    struct statfs disk {};
    const bool onTmpfs = statfs(directory.c_str(), &disk) == 0 && disk.f_type == TMPFS_MAGIC;

    // Both under the same limits: the file-size limit caps both journals.
    std::string limits;
    if (journalLimit != 0) limits = "prlimit --fsize=" + std::to_string(journalLimit) + " -- ";
    if (slowDiskMs > 0) {
        limits +=
            "strace -f --seccomp-bpf -o /dev/null -e trace=fsync,fdatasync,syncfs -e "
            "inject=fsync,fdatasync,syncfs:delay_exit=" +
            std::to_string(slowDiskMs * 1000) + " ";
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    // The floor's batch holds what the upgrader's journal would: its old bytes
    // within the limit (less the journal's record of the run, about 5 KB).
    const std::size_t floorBatch = journalLimit != 0 ? journalLimit - 5293 : SIZE_MAX;
    const std::string way = reverting ? " --revert" : "";
    const std::string upgrader =
        limits + quoted(UPGRADER_PATH) + (reverting ? " --revert --yes" : "");
    const std::string floor =
        limits + quoted(self) + way + " --floor " + std::to_string(floorBatch);

    Figures upgraderFigures;
    Figures floorFigures;
    // Taken in turns, so that a busy moment of the machine falls on both.
    for (int run = 0; run < runs; ++run) {
        upgraderFigures.add(timeRun(directory, upgrader));
        floorFigures.add(timeRun(directory, floor));
    }
    const std::string plainUpgrader =
        (journalLimit != 0 ? "prlimit --fsize=" + std::to_string(journalLimit) + " -- " : "") +
        quoted(UPGRADER_PATH) + (reverting ? " --revert --yes" : "");
    const std::string plainFloor =
        (journalLimit != 0 ? "prlimit --fsize=" + std::to_string(journalLimit) + " -- " : "") +
        quoted(self) + way + " --floor " + std::to_string(floorBatch);

    std::printf("\n%s of %d entries in %d files, %d interleaved runs of each",
                reverting ? "revert" : "conversion", EntryTotal, Files, runs);
    std::printf(onTmpfs ? ", on a tmpfs" : ", on the disk");
    if (slowDiskMs > 0) std::printf(", every sync delayed by %d ms", slowDiskMs);
    if (journalLimit != 0) std::printf(", journal limited to %zu bytes", journalLimit);
    std::printf("\n");
    auto show = [](const char* name, const Figures& figures, int syncs) {
        std::printf("  %-10s fastest %9.2f ms, median %9.2f ms, %4d syncs, peak %6.1f MB\n", name,
                    figures.fastest().count(), figures.median().count(), syncs,
                    double(figures.peakKilobytes) / 1024);
    };
    show("upgrader:", upgraderFigures, countSyncs(directory, plainUpgrader));
    show("floor:", floorFigures, countSyncs(directory, plainFloor));
    std::printf("  ratio:     fastest %9.3f, median %9.3f, peak memory %.2f\n",
                upgraderFigures.fastest() / floorFigures.fastest(),
                upgraderFigures.median() / floorFigures.median(),
                double(upgraderFigures.peakKilobytes) / double(floorFigures.peakKilobytes));

    std::filesystem::remove_all(directory);
    return 0;
}
