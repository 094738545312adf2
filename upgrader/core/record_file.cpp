/*
 * Moves fixed-length records between an open data file and one in-memory buffer, addressed by
 * record number. Reads and writes share that buffer, so what was read must be used before the next
 * read, and a caller fills it before writing. A failed transfer goes to failOn with the operation,
 * the error and the file's name.
 */
#include "upgrader/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "upgrader/disk_errors.h"
#include "upgrader/fault_sites.h"

namespace upgrader {
namespace {

// Record numbers start at 1: with records of 100 bytes, record 3 starts at 2 * 100 = 200. Number 0
// would give a negative offset.
off_t recordOffset(std::int32_t recordNumber, std::size_t recordLength) {
    return static_cast<off_t>(recordNumber - 1) * static_cast<off_t>(recordLength);
}

}  // namespace

RecordFile::RecordFile(std::string name, OpenedFile opened, const RecordShape& shape)
    : name_(std::move(name)),
      fd_(std::move(opened.fd)),
      status_(opened.status),
      access_(opened.access),
      refusal_(opened.refusal),
      buffer_(shape) {}

RecordFile RecordFile::open(const DataDirectory& directory, std::string_view name,
                            const RecordShape& shape, Presence presence) {
    return RecordFile(std::string(name),
                      presence == Presence::Required
                          ? directory.openFile(name, FaultSite::OpenFile)
                          : directory.openOrCreate(name, FaultSite::OpenFile, 0666),
                      shape);
}

void RecordFile::restat() {
    const sys::Outcome stated = sys::statFile(fd_.get(), &status_);
    if (!stated.ok()) failOn(DiskOperation::Open, stated.error, FaultSite::OpenFile, name_);
}

void RecordFile::readRecord(std::int32_t recordNumber) {
    const sys::Outcome read = sys::readAt(fd_.get(), buffer_.data(), buffer_.shape().length,
                                          recordOffset(recordNumber, buffer_.shape().length));
    if (!read.ok()) failOn(DiskOperation::Read, read.error, FaultSite::ReadTransfer, name_);
    // Past the end of the file a record reads as zero bytes.
    std::fill(buffer_.data() + read.value, buffer_.data() + buffer_.shape().length, '\0');
}

void RecordFile::writeRecord(std::int32_t recordNumber) {
    const std::size_t length = buffer_.shape().length;
    const sys::Outcome written =
        sys::writeAt(fd_.get(), buffer_.bytes().data(), length, recordOffset(recordNumber, length));
    if (written.ok() && static_cast<std::size_t>(written.value) == length) return;

    int error = written.ok() ? ENOSPC : written.error;  // a short write is a full disk
    // EBADF tells only that the descriptor cannot be written; a refusal kept from the opening
    // gives the reason, so it is reported instead.
    if (error == EBADF && refusal_ != 0) error = refusal_;
    const bool full =
        diskErrorNumber(DiskOperation::Write, error) == console::ErrorNumber::DiskFull;
    failOn(DiskOperation::Write, error, full ? FaultSite::WriteShort : FaultSite::WriteTransfer,
           name_);
}

}  // namespace upgrader
