#include "upgrade/conversion.h"

#include <array>
#include <chrono>

#include "console/tool.h"
#include "upgrade/converted_files.h"
#include "upgrade/journal.h"
#include "upgrade/layouts.h"
#include "upgrade/record_file.h"
#include "upgrade/settings.h"

namespace upgrade {
namespace {

constexpr int TotalsFileNumber = 1;
constexpr int EntryFileNumber = 2;
constexpr std::string_view TotalsFileName = "TVTOTDAT.DAT";
constexpr std::string_view TotalsColorsFileName = "TVTOTCLR.DAT";
constexpr std::string_view StatusText = "CONVERTING FILE NUMBER: ";
constexpr int StatusRow = 25;
constexpr std::string_view BlankField7 = "    ";
// The status line reaches the terminal at most this often: quick enough to follow
// the file numbers, and no terminal write for each of hundreds of small files.
constexpr auto StatusInterval = std::chrono::milliseconds(40);

// One numbered entry file's records, field by field, as read.
using EntryRow = std::array<std::string, EntryFieldCount>;
using EntryTable = std::array<EntryRow, recordsPerFile>;

std::int16_t convertTotals() {
    openRecordFile(TotalsFileNumber, TotalsFileName, TotalsRecord);
    readRecord(TotalsFileNumber, 1);
    const std::int16_t entryTotal = decodeInt16(getField(TotalsFileNumber, 1));
    const std::string carriedText = getField(TotalsFileNumber, 2);
    const std::string carriedFlag = getField(TotalsFileNumber, 3);
    closeRecordFiles();

    // Written by an earlier run: its colours may have been changed since.
    if (totalsColorsWritten(encodeInt16(entryTotal) + "  " + carriedText + carriedFlag))
        return entryTotal;

    openRecordFile(TotalsFileNumber, TotalsColorsFileName, TotalsColorsRecord);
    beginRewrite(TotalsColorsFileName, static_cast<std::uint64_t>(TotalsColorsRecord.length));
    setField(TotalsFileNumber, 1, encodeInt16(entryTotal));
    setField(TotalsFileNumber, 2, carriedText);
    setField(TotalsFileNumber, 3, carriedFlag);
    setField(TotalsFileNumber, 4, encodeInt16(colorSettings.foreground));
    setField(TotalsFileNumber, 5, encodeInt16(colorSettings.background));
    setField(TotalsFileNumber, 6, encodeInt16(colorSettings.border));
    writeRecord(TotalsFileNumber, 1);
    closeRecordFiles();
    endRewrite();
    return entryTotal;
}

void showStatus(int entryFileNumber) {
    console::TextConsole& screen = console::textConsole();
    screen.setColors(highlightForeground);
    screen.moveCursor(StatusRow, 1, true);
    screen.writeText(StatusText);
    // The number as the console shows numbers: a blank where a sign would stand.
    screen.writeText(" " + std::to_string(entryFileNumber) + " ");
    screen.setColors(colorSettings.foreground);
    screen.flushIfOlderThan(StatusInterval);
}

void convertEntryFile(EntryTable& table, int entryFileNumber, int fileRecords) {
    const std::string name = entryFileName(entryFileNumber);
    if (isConvertedEntryFile(name, fileRecords)) return;

    openRecordFile(EntryFileNumber, name, EntryRecord152);
    for (int record = 1; record <= fileRecords; ++record) {
        readRecord(EntryFileNumber, record);
        EntryRow& row = table[static_cast<std::size_t>(record - 1)];
        for (int field = 1; field <= EntryFieldCount; ++field) {
            getField(EntryFileNumber, field, row[static_cast<std::size_t>(field - 1)]);
        }
    }
    closeRecordFiles();

    for (int record = 1; record <= fileRecords; ++record) {
        std::string& field7 = table[static_cast<std::size_t>(record - 1)][ReformattedField - 1];
        if (field7 != BlankField7) field7 = hyphenateField7(field7);
    }

    openRecordFile(EntryFileNumber, name, EntryRecord20);
    beginRewrite(name, static_cast<std::uint64_t>(fileRecords) *
                           static_cast<std::uint64_t>(EntryRecord20.length));
    for (int record = 1; record <= fileRecords; ++record) {
        const EntryRow& row = table[static_cast<std::size_t>(record - 1)];
        for (int field = 1; field <= EntryFieldCount; ++field) {
            setField(EntryFileNumber, field, row[static_cast<std::size_t>(field - 1)]);
        }
        writeRecord(EntryFileNumber, record);
    }
    closeRecordFiles();
    endRewrite();
}

}  // namespace

FileSplit fileSplit(std::int16_t entryTotal, int recordsPerFileSetting) {
    if (entryTotal <= recordsPerFileSetting) return {1, recordsPerFileSetting};
    const int count = (entryTotal + recordsPerFileSetting - 1) / recordsPerFileSetting;
    return {count, entryTotal - recordsPerFileSetting * (count - 1)};
}

std::string entryFileName(int entryFileNumber) {
    return "TV" + std::to_string(entryFileNumber) + ".DAT";
}

std::string hyphenateField7(std::string_view field7) {
    return std::string(field7.substr(0, 2)) + "-" + std::string(field7.substr(2, 2));
}

void runUpgrade() {
    recoverInterruptedUpgrade();
    const FileSplit split = fileSplit(convertTotals(), recordsPerFile);
    static EntryTable table;
    for (int number = 1; number <= split.entryFileCount; ++number) {
        showStatus(number);
        convertEntryFile(table, number,
                         number == split.entryFileCount ? split.lastFileRecords : recordsPerFile);
    }
    closeJournal();
}

}  // namespace upgrade
