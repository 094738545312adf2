// Arbitrary totals, entry, totals-and-colours and journal files, upgraded in a
// scratch directory. Either the run refuses with a fatal error and has changed
// no data file, or it completes: no journal left, "TVTOTDAT.DAT" unchanged, every
// entry file long enough for its records in release 2.0, and a second run
// changes no byte. Then reverted: refused with no file changed, or done with no
// journal and no "TVTOTCLR.DAT" left, a second revert changing nothing, and
// (where the total stayed) the conversion giving every entry file back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "errors/fatal_error.h"
#include "upgrader/conversion.h"
#include "upgrader/data_directory.h"
#include "upgrader/data_set.h"
#include "upgrader/run.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(".")) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return files;
}

void write(const std::string& name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes a piece of the input: a length byte (its low 7 bits times 200 when its high
// bit is set, else times 3), then the bytes.
std::string_view take(std::string_view& input) {
    if (input.empty()) return {};
    const std::size_t length =
        (static_cast<std::uint8_t>(input[0]) & 0x7F) * (input[0] & 0x80 ? 200u : 3u);
    input.remove_prefix(1);
    const std::string_view piece = input.substr(0, length);
    input.remove_prefix(piece.size());
    return piece;
}

void fatal(const char*) { __builtin_trap(); }

fs::path scratch;

// Whether the run completed; a fatal error is a refusal.
bool convert(const upgrader::Way& way) {
    try {
        upgrader::DataDirectory directory = upgrader::DataDirectory::open(".");
        upgrader::NoProgress progress;
        upgrader::rewriteDirectory(directory, progress, way, std::nullopt, upgrader::RunOptions{});
        return true;
    } catch (const console::FatalError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fs::temp_directory_path() / ("conversion-fuzz-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    fs::current_path(scratch);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string totals(take(input));
    if (totals.size() >= 2) totals[1] = 0;  // at most 255 entries: three entry files
    write("TVTOTDAT.DAT", totals);
    for (int file = 1; file <= 3; ++file) write(upgrader::entryFileName(file), take(input));
    if (!input.empty()) write("TVTOTCLR.DAT", take(input));
    if (!input.empty()) write(std::string(upgrader::JournalFileName), input);
    const auto before = snapshot();

    const std::string journal(upgrader::JournalFileName);
    if (!convert(upgrader::Converting)) {
        auto after = snapshot();
        after.erase(journal);
        auto given = before;
        given.erase(journal);
        if (after != given) fatal("a refused run changed a file");
        return 0;
    }
    const auto once = snapshot();
    if (once.count(journal)) fatal("journal left");
    if (once.at("TVTOTDAT.DAT") != totals) fatal("totals file changed");
    const upgrader::FileSplit split = upgrader::fileSplit(upgrader::entryTotalOf(totals), 100);
    for (int file = 1; file <= split.entryFileCount; ++file) {
        if (once.at(upgrader::entryFileName(file)).size() <
            static_cast<std::size_t>(split.recordsOf(file)) * upgrader::EntryRecord20.length)
            fatal("not converted");
    }
    if (!convert(upgrader::Converting) || snapshot() != once) fatal("second run changed a file");

    if (!convert(upgrader::Reverting)) {
        if (snapshot() != once) fatal("a refused revert changed a file");
        return 0;
    }
    const auto reverted = snapshot();
    if (reverted.count(journal) || reverted.count(std::string(upgrader::TotalsColorsFileName)))
        fatal("journal or totals-and-colours file left by a revert");
    if (!convert(upgrader::Reverting) || snapshot() != reverted)
        fatal("second revert changed a file");
    if (reverted.at("TVTOTDAT.DAT") != totals) return 0;  // release 2.0 held another total
    if (!convert(upgrader::Converting)) fatal("a reverted set did not convert");
    for (int file = 1; file <= split.entryFileCount; ++file) {
        const std::string name = upgrader::entryFileName(file);
        if (snapshot().at(name) != once.at(name)) fatal("an entry file did not come back");
    }
    return 0;
}
