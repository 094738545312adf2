// Records of fixed length with a layout of fields over them: a record buffer,
// and a file of such records addressed by record number from 1. Every failure
// is thrown as a fatal error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "system/system.h"
#include "upgrade/data_directory.h"
#include "upgrade/data_set.h"

namespace upgrade {

// One record's bytes and the layout of its fields.
class RecordBuffer {
public:
    explicit RecordBuffer(const RecordShape& shape) : shape_(&shape), bytes_(shape.length, '\0') {}

    // Another layout: the buffer is cleared to its length.
    void setShape(const RecordShape& shape);
    const RecordShape& shape() const { return *shape_; }

    // The field's bytes, full width.
    std::string getField(int fieldNumber) const;
    // Stores the text left-justified, filled with spaces, cut to the field's width.
    void setField(int fieldNumber, std::string_view text);

    // The record as a whole; `assign` takes up to its length of bytes and fills
    // the rest with 0x00, as a record read past the end of a file.
    std::string_view bytes() const { return bytes_; }
    void assign(std::string_view bytes);
    char* data() { return bytes_.data(); }

private:
    const RecordShape* shape_;
    std::string bytes_;
};

// A file of records in the data directory. It owns its descriptor: the file is
// closed when its owner goes.
class RecordFile {
public:
    RecordFile(std::string name, OpenedFile opened, const RecordShape& shape);
    // Opens the named file of the directory (see DataDirectory::openFile).
    static RecordFile open(const DataDirectory& directory, std::string_view name,
                           const RecordShape& shape, Presence presence = Presence::Required);

    RecordBuffer& buffer() { return buffer_; }
    const RecordBuffer& buffer() const { return buffer_; }
    std::string getField(int fieldNumber) const { return buffer_.getField(fieldNumber); }
    void setField(int fieldNumber, std::string_view text) { buffer_.setField(fieldNumber, text); }
    // Lays another layout over the same file: an entry file is read with the
    // release 1.52 layout and rewritten in place with release 2.0's.
    void setShape(const RecordShape& shape) { buffer_.setShape(shape); }

    // Fills the record buffer with record n; what lies past the end of the file
    // reads as 0x00 bytes.
    void readRecord(std::int32_t recordNumber);
    // Writes the record buffer as record n, in one transfer; never shortens the file.
    void writeRecord(std::int32_t recordNumber);

    const std::string& name() const { return name_; }
    int descriptor() const { return fd_.get(); }
    // As fstat found it at open: the device and inode that tell the file apart,
    // and its length then.
    const struct stat& status() const { return status_; }
    bool readable() const { return access_ != O_WRONLY; }
    bool writable() const { return access_ != O_RDONLY; }
    // Why read-and-write access was refused at open (0 where it was granted).
    int refusal() const { return refusal_; }
    bool created() const { return created_; }

private:
    std::string name_;
    sys::UniqueFd fd_;
    struct stat status_ {};
    int access_;
    // So that a write the granted access does not allow gets the message of
    // that refusal.
    int refusal_;
    bool created_;
    RecordBuffer buffer_;
};

// 16-bit two's complement, least significant byte first.
std::string encodeInt16(std::int16_t value);
// From the first two bytes of `text`, which holds at least two.
std::int16_t decodeInt16(std::string_view text);

}  // namespace upgrade
