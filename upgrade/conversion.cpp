/*
 * Carries the totals record over into a second file together with the colour settings, then uses
 * its entry total to work out how many numbered files to rewrite in the longer record layout.
 * runUpgrade passes one Journal through both steps, and a rewrite goes from beginRewrite through
 * writeRecord to commit. A target that already looks converted is left alone, so a run can be
 * repeated.
 */
#include "upgrade/conversion.h"

#include <array>
#include <chrono>

#include "upgrade/converted_files.h"
#include "upgrade/data_set.h"
#include "upgrade/journal.h"
#include "upgrade/record_file.h"
#include "upgrade/settings.h"

namespace upgrade {
namespace {

constexpr std::string_view StatusText = "CONVERTING FILE NUMBER: ";
constexpr int StatusRow = 25;
constexpr std::string_view BlankField7 = "    ";
// The status line reaches the terminal at most this often: quick enough to follow
// the file numbers, and no terminal write for each of hundreds of small files.
constexpr auto StatusInterval = std::chrono::milliseconds(40);

// One numbered entry file's records, field by field, as read.
using EntryRow = std::array<std::string, EntryFieldCount>;
using EntryTable = std::array<EntryRow, recordsPerFile>;

// The entry total is returned even when nothing is written, since the caller sizes the rest of the
// run from it. The new record is built before the test because totalsColorsWritten compares that
// buffer with the file.
std::int16_t convertTotals(Journal& journal) {
    std::array<std::string, CarriedTotalsFields> carried;
    {
        RecordFile totals = RecordFile::open(TotalsFileName, TotalsRecord);
        totals.readRecord(1);
        for (int field = 1; field <= CarriedTotalsFields; ++field) {
            carried[static_cast<std::size_t>(field - 1)] = totals.getField(field);
        }
    }
    const std::int16_t entryTotal = decodeInt16(carried[0]);

    RecordFile colors = RecordFile::open(TotalsColorsFileName, TotalsColorsRecord);
    colors.setField(1, encodeInt16(entryTotal));
    for (int field = 2; field <= CarriedTotalsFields; ++field) {
        colors.setField(field, carried[static_cast<std::size_t>(field - 1)]);
    }
    colors.setField(4, encodeInt16(colorSettings.foreground));
    colors.setField(5, encodeInt16(colorSettings.background));
    colors.setField(6, encodeInt16(colorSettings.border));
    // Written by an earlier run: its colours may have been changed since.
    if (totalsColorsWritten(colors)) return entryTotal;

    Rewrite rewrite = journal.beginRewrite(std::move(colors), TotalsColorsRecord.length);
    rewrite.file().writeRecord(1);
    rewrite.commit();
    return entryTotal;
}

void showStatus(console::TextConsole& screen, int entryFileNumber) {
    screen.setColors(highlightForeground);
    screen.moveCursor(StatusRow, 1, true);
    screen.writeText(StatusText);
    // The number as the console shows numbers: a blank where a sign would stand.
    screen.writeText(" " + std::to_string(entryFileNumber) + " ");
    screen.setColors(colorSettings.foreground);
    screen.flushIfOlderThan(StatusInterval);
}

// All records are read before the first write because the new ones are longer: new record 1 covers
// bytes 0 to 209, but old record 2 starts at byte 206, so converting one record at a time would
// overwrite input not yet read.
void convertEntryFile(Journal& journal, EntryTable& table, int entryFileNumber, int fileRecords) {
    RecordFile file = RecordFile::open(entryFileName(entryFileNumber), EntryRecord152);
    if (isConvertedEntryFile(file, fileRecords)) return;

    for (int record = 1; record <= fileRecords; ++record) {
        file.readRecord(record);
        EntryRow& row = table[static_cast<std::size_t>(record - 1)];
        for (int field = 1; field <= EntryFieldCount; ++field) {
            file.getField(field, row[static_cast<std::size_t>(field - 1)]);
        }
    }

    for (int record = 1; record <= fileRecords; ++record) {
        std::string& field7 = table[static_cast<std::size_t>(record - 1)][ReformattedField - 1];
        // A blank code stays blank; hyphenating it would leave a lone hyphen between blanks.
        if (field7 != BlankField7) field7 = hyphenateField7(field7);
    }

    // The same file, rewritten in place with the release 2.0 layout.
    file.setShape(EntryRecord20);
    Rewrite rewrite = journal.beginRewrite(
        std::move(file), static_cast<std::uint64_t>(fileRecords) * EntryRecord20.length);
    for (int record = 1; record <= fileRecords; ++record) {
        const EntryRow& row = table[static_cast<std::size_t>(record - 1)];
        for (int field = 1; field <= EntryFieldCount; ++field) {
            rewrite.file().setField(field, row[static_cast<std::size_t>(field - 1)]);
        }
        rewrite.file().writeRecord(record);
    }
    rewrite.commit();
}

}  // namespace

// Rounds up: 250 entries at 100 per file give (250 + 99) / 100 = 3 files, the last with 250 - 200
// = 50 records. A total of 100 or less, such as 37, gives one file counted as full.
FileSplit fileSplit(std::int16_t entryTotal, int recordsPerFileSetting) {
    if (entryTotal <= recordsPerFileSetting) return {1, recordsPerFileSetting};
    const int count = (entryTotal + recordsPerFileSetting - 1) / recordsPerFileSetting;
    return {count, entryTotal - recordsPerFileSetting * (count - 1)};
}

// Needs at least two bytes, since substr throws when it starts past the end; bytes after the
// fourth are dropped.
std::string hyphenateField7(std::string_view field7) {
    return std::string(field7.substr(0, 2)) + "-" + std::string(field7.substr(2, 2));
}

void runUpgrade(console::TextConsole& screen) {
    Journal journal;
    // Comes before the tests for converted files, which would otherwise judge half-rewritten ones.
    journal.recoverInterruptedUpgrade();
    const FileSplit split = fileSplit(convertTotals(journal), recordsPerFile);
    // Reused for each file; after a shorter last file, the rows beyond its record count are stale
    // and not read.
    EntryTable table;
    for (int number = 1; number <= split.entryFileCount; ++number) {
        showStatus(screen, number);
        convertEntryFile(journal, table, number,
                         number == split.entryFileCount ? split.lastFileRecords : recordsPerFile);
    }
    journal.finish();
}

}  // namespace upgrade
