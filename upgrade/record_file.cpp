#include "upgrade/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

bool refusesReadAndWrite(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

off_t recordOffset(std::int32_t recordNumber, std::size_t recordLength) {
    return static_cast<off_t>(recordNumber - 1) * static_cast<off_t>(recordLength);
}

}  // namespace

RecordFile::RecordFile(std::string name, sys::UniqueFd fd, int accessRefusal,
                       const RecordShape& shape)
    : name_(std::move(name)),
      fd_(std::move(fd)),
      accessRefusal_(accessRefusal),
      shape_(&shape),
      buffer_(shape.length, '\0') {}

RecordFile RecordFile::open(std::string_view name, const RecordShape& shape) {
    std::string path(name);
    int accessRefusal = 0;
    // No lock and no sharing restriction is asked for; a missing file is created empty.
    sys::Outcome opened = sys::openFile(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (!opened.ok() && refusesReadAndWrite(opened.error)) {
        accessRefusal = opened.error;
        for (int access : {O_WRONLY, O_RDONLY}) {
            const sys::Outcome fallback = sys::openFile(path.c_str(), access);
            if (fallback.ok()) {
                opened = fallback;
                break;
            }
        }
    }
    if (!opened.ok()) fail(diskErrorNumber(DiskOperation::Open, opened.error), FaultSite::OpenFile);
    return RecordFile(std::move(path), sys::UniqueFd(static_cast<int>(opened.value)), accessRefusal,
                      shape);
}

void RecordFile::setShape(const RecordShape& shape) {
    shape_ = &shape;
    buffer_.assign(shape.length, '\0');
}

void RecordFile::readRecord(std::int32_t recordNumber) {
    const sys::Outcome read = sys::readAt(fd_.get(), buffer_.data(), buffer_.size(),
                                          recordOffset(recordNumber, buffer_.size()));
    if (!read.ok()) fail(diskErrorNumber(DiskOperation::Read, read.error), FaultSite::ReadTransfer);
    // Past the end of the file a record reads as zero bytes.
    std::fill(buffer_.begin() + read.value, buffer_.end(), '\0');
}

std::string RecordFile::getField(int fieldNumber) const {
    std::string copy;
    getField(fieldNumber, copy);
    return copy;
}

void RecordFile::getField(int fieldNumber, std::string& copy) const {
    const Field& field = shape_->field(fieldNumber);
    copy.assign(buffer_, field.offset, field.width);
}

void RecordFile::setField(int fieldNumber, std::string_view text) {
    const Field& field = shape_->field(fieldNumber);
    const std::size_t kept = std::min(text.size(), field.width);
    buffer_.replace(field.offset, kept, text.substr(0, kept));
    std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(field.offset + kept),
                field.width - kept, ' ');
}

void RecordFile::writeRecord(std::int32_t recordNumber) {
    const sys::Outcome written = sys::writeAt(fd_.get(), buffer_.data(), buffer_.size(),
                                              recordOffset(recordNumber, buffer_.size()));
    if (written.ok() && static_cast<std::size_t>(written.value) == buffer_.size()) return;

    int error = written.ok() ? ENOSPC : written.error;  // a short write is a full disk
    if (error == EBADF && accessRefusal_ != 0) error = accessRefusal_;
    const console::ErrorNumber number = diskErrorNumber(DiskOperation::Write, error);
    fail(number, number == console::ErrorNumber::DiskFull ? FaultSite::WriteShort
                                                          : FaultSite::WriteTransfer);
}

std::string encodeInt16(std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::int16_t decodeInt16(std::string_view text) {
    const auto low = static_cast<std::uint8_t>(text[0]);
    const auto high = static_cast<std::uint8_t>(text[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace upgrade
