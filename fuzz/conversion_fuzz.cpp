// Arbitrary totals, entry and journal files, converted in a scratch directory:
// no fatal error, no journal left, every entry file recognised as converted
// afterwards, "TVTOTDAT.DAT" unchanged, and a second run changes no byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "terminal/text_console.h"
#include "tool/fatal_error.h"
#include "upgrade/conversion.h"
#include "upgrade/converted_files.h"
#include "upgrade/data_set.h"
#include "upgrade/record_file.h"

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
console::TerminalSession* session;
console::TextConsole* screen;

// Any fatal error is a finding: the files here are all readable and writable.
void convert() {
    try {
        upgrade::runUpgrade(*screen);
    } catch (const console::FatalError&) {
        fatal("fatal error");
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
    session = new console::TerminalSession;
    screen = new console::TextConsole(*session);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string totals(take(input));
    if (totals.size() >= 2) totals[1] = static_cast<char>(totals[1] & 0x01);  // at most 511 entries
    write("TVTOTDAT.DAT", totals);
    for (int file = 1; file <= 3 && !input.empty(); ++file)
        write("TV" + std::to_string(file) + ".DAT", take(input));
    if (!input.empty()) write("TVTOTCLR.DAT", take(input));
    if (!input.empty()) write(std::string(upgrade::JournalFileName), input);

    convert();
    const auto once = snapshot();
    if (once.count(std::string(upgrade::JournalFileName))) fatal("journal left");
    if (once.at("TVTOTDAT.DAT") != totals) fatal("totals file changed");
    const std::int16_t total =
        totals.size() >= 2 ? static_cast<std::int16_t>(static_cast<std::uint8_t>(totals[0]) |
                                                       (static_cast<std::uint8_t>(totals[1]) << 8))
                           : 0;
    const upgrade::FileSplit split = upgrade::fileSplit(total, 100);
    for (int file = 1; file <= split.entryFileCount; ++file) {
        const int records = file == split.entryFileCount ? split.lastFileRecords : 100;
        const upgrade::RecordFile converted =
            upgrade::RecordFile::open(upgrade::entryFileName(file), upgrade::EntryRecord20);
        if (!upgrade::isConvertedEntryFile(converted, records)) fatal("not recognised");
    }
    convert();
    if (snapshot() != once) fatal("second run changed a file");
    return 0;
}
