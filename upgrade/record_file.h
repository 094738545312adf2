// Files of fixed-length records, addressed by record number from 1, each with
// one record buffer and a layout of field widths over it. Every failure ends the
// tool through the fatal error report.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "upgrade/layouts.h"

namespace upgrade {

// Opens the named file for reading and writing, creating it empty when missing;
// an existing file keeps its length and content. Where read-and-write access is
// refused, write-only and then read-only access are tried; what the granted access
// does not allow fails when it is attempted.
void openRecordFile(int fileNumber, std::string_view name, int recordLength);
void setRecordLayout(int fileNumber, std::span<const int> fieldWidths);
// Fills the record buffer with record n; what lies past the end of the file reads
// as 0x00 bytes.
void readRecord(int fileNumber, std::int32_t recordNumber);
// The field's bytes, full width.
std::string getField(int fileNumber, int fieldNumber);
// getField into `copy`, reusing its storage (for a table filled anew many times).
void getField(int fileNumber, int fieldNumber, std::string& copy);
// Stores the text left-justified, filled with spaces, cut to the field's width.
void setField(int fileNumber, int fieldNumber, std::string_view text);
// Writes the record buffer as record n, in one transfer; never shortens the file.
void writeRecord(int fileNumber, std::int32_t recordNumber);
void closeRecordFiles();

// Opens with the shape's record length and attaches its layout.
void openRecordFile(int fileNumber, std::string_view name, const RecordShape& shape);

// 16-bit two's complement, least significant byte first.
std::string encodeInt16(std::int16_t value);
std::int16_t decodeInt16(std::string_view text);

}  // namespace upgrade
