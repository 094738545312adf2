/*
 * Moves fixed-length records between a file and one in-memory buffer. A caller reads a record,
 * takes or changes its fields in the buffer and writes the buffer back. The shape in force at each
 * call sets both the transfer length and the record's place in the file, so changing it moves
 * every record but the first.
 */
#include "upgrade/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

off_t recordOffset(std::int32_t recordNumber, std::size_t recordLength) {
    // Widened before multiplying, so the product is not computed as an int. Record 3 of length 210
    // starts at byte 420.
    return static_cast<off_t>(recordNumber - 1) * static_cast<off_t>(recordLength);
}

}  // namespace

// Keeps only the shape's address, so the shape must outlive the buffer.
void RecordBuffer::setShape(const RecordShape& shape) {
    shape_ = &shape;
    bytes_.assign(shape.length, '\0');
}

std::string RecordBuffer::getField(int fieldNumber) const {
    const Field& field = shape_->field(fieldNumber);
    return bytes_.substr(field.offset, field.width);
}

void RecordBuffer::setField(int fieldNumber, std::string_view text) {
    const Field& field = shape_->field(fieldNumber);
    const std::size_t kept = std::min(text.size(), field.width);
    char* start = bytes_.data() + field.offset;
    std::copy_n(text.data(), kept, start);
    std::fill(start + kept, start + field.width, ' ');
}

void RecordBuffer::assign(std::string_view bytes) {
    const std::size_t kept = std::min(bytes.size(), bytes_.size());
    // Replaces as many bytes as it inserts, so the buffer keeps the record's length.
    bytes_.replace(0, kept, bytes.substr(0, kept));
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(kept), bytes_.end(), '\0');
}

RecordFile::RecordFile(std::string name, OpenedFile opened, const RecordShape& shape)
    : name_(std::move(name)),
      fd_(std::move(opened.fd)),
      status_(opened.status),
      access_(opened.access),
      refusal_(opened.refusal),
      created_(opened.created),
      buffer_(shape) {}

RecordFile RecordFile::open(const DataDirectory& directory, std::string_view name,
                            const RecordShape& shape, Presence presence) {
    return RecordFile(std::string(name), *directory.openFile(name, presence, FaultSite::OpenFile),
                      shape);
}

// The buffer still holds the previous record: if 100 bytes of a 206-byte record are read, the
// other 106 must be cleared.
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
    // Writing through a read-only descriptor gives EBADF, which hides why write access was refused
    // at open.
    if (error == EBADF && refusal_ != 0) error = refusal_;
    // Decided on the mapped number, so a short write and a reported ENOSPC take the same path.
    const bool full =
        diskErrorNumber(DiskOperation::Write, error) == console::ErrorNumber::DiskFull;
    failOn(DiskOperation::Write, error, full ? FaultSite::WriteShort : FaultSite::WriteTransfer,
           name_);
}

std::string encodeInt16(std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    // 300 is 0x012C, stored as 0x2C, 0x01; -2 becomes 0xFE, 0xFF.
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::int16_t decodeInt16(std::string_view text) {
    // Through an unsigned byte, as a signed char of 0xFE would extend its sign over the high byte.
    const auto low = static_cast<std::uint8_t>(text[0]);
    const auto high = static_cast<std::uint8_t>(text[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace upgrade
