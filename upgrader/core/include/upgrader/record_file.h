// A file of fixed-length records addressed by record number from 1, with a
// record buffer and a layout of fields over it. Every failure is thrown as a
// fatal error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "system/system.h"
#include "upgrader/data_directory.h"
#include "upgrader/data_set.h"
#include "upgrader/record_buffer.h"

namespace upgrader {

// A file of records in the data directory. It owns its descriptor: the file is
// closed when its owner goes.
class RecordFile {
public:
    RecordFile(std::string name, OpenedFile opened, const RecordShape& shape);
    // Opens the named file of the directory (see DataDirectory::openFile and
    // openOrCreate).
    static RecordFile open(const DataDirectory& directory, std::string_view name,
                           const RecordShape& shape, Presence presence = Presence::Required);

    RecordBuffer& buffer() { return buffer_; }
    const RecordBuffer& buffer() const { return buffer_; }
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
    // Takes the file's status again, kept open since: its length now.
    void restat();
    bool readable() const { return access_ != O_WRONLY; }
    bool writable() const { return access_ != O_RDONLY; }
    // Why read-and-write access was refused at open (0 where it was granted).
    int refusal() const { return refusal_; }

private:
    std::string name_;
    sys::UniqueFd fd_;
    struct stat status_ {};
    int access_;
    // So that a write the granted access does not allow gets the message of
    // that refusal.
    int refusal_;
    RecordBuffer buffer_;
};

}  // namespace upgrader
