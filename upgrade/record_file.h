// A file of fixed-length records, addressed by record number from 1, with one
// record buffer and a layout of fields over it. It owns its descriptor: the file
// is closed when its owner goes. Every failure is thrown as a fatal error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/system.h"
#include "upgrade/data_set.h"

namespace upgrade {

class RecordFile {
public:
    // Opens the named file for reading and writing, creating it empty when
    // missing; an existing file keeps its length and content. Where read-and-write
    // access is refused, write-only and then read-only access are tried; what the
    // granted access does not allow fails when it is attempted.
    static RecordFile open(std::string_view name, const RecordShape& shape);

    // Lays another layout over the same file: an entry file is read with the
    // release 1.52 layout and rewritten in place with release 2.0's.
    void setShape(const RecordShape& shape);
    const RecordShape& shape() const { return *shape_; }

    // Fills the record buffer with record n; what lies past the end of the file
    // reads as 0x00 bytes.
    void readRecord(std::int32_t recordNumber);
    // The field's bytes, full width.
    std::string getField(int fieldNumber) const;
    // getField into `copy`, reusing its storage (for a table filled anew many times).
    void getField(int fieldNumber, std::string& copy) const;
    // Stores the text left-justified, filled with spaces, cut to the field's width.
    void setField(int fieldNumber, std::string_view text);
    // Writes the record buffer as record n, in one transfer; never shortens the file.
    void writeRecord(std::int32_t recordNumber);

    // The record buffer as a whole.
    std::string_view record() const { return buffer_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return fd_.get(); }

private:
    RecordFile(std::string name, sys::UniqueFd fd, int accessRefusal, const RecordShape& shape);

    std::string name_;
    sys::UniqueFd fd_;
    // Why read-and-write access was refused at open, so that a write the granted
    // access does not allow gets the message of that refusal.
    int accessRefusal_;
    const RecordShape* shape_;
    std::string buffer_;
};

// 16-bit two's complement, least significant byte first.
std::string encodeInt16(std::int16_t value);
// From the first two bytes of `text`, which holds at least two.
std::int16_t decodeInt16(std::string_view text);

}  // namespace upgrade
