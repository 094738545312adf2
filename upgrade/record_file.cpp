#include "upgrade/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

// Never blocks on a FIFO or a device, and never makes a terminal the tool's own.
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY;

bool refusesReadAndWrite(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

off_t recordOffset(std::int32_t recordNumber, std::size_t recordLength) {
    return static_cast<off_t>(recordNumber - 1) * static_cast<off_t>(recordLength);
}

}  // namespace

void RecordBuffer::setShape(const RecordShape& shape) {
    shape_ = &shape;
    bytes_.assign(shape.length, '\0');
}

std::string RecordBuffer::getField(int fieldNumber) const {
    std::string copy;
    getField(fieldNumber, copy);
    return copy;
}

void RecordBuffer::getField(int fieldNumber, std::string& copy) const {
    const Field& field = shape_->field(fieldNumber);
    copy.assign(bytes_.data() + field.offset, field.width);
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
    bytes_.replace(0, kept, bytes.substr(0, kept));
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(kept), bytes_.end(), '\0');
}

console::ErrorNumber missingFileError(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string parent(slash == std::string_view::npos ? "." : path.substr(0, slash + 1));
    struct stat directory {};
    const bool gone = !sys::statPath(parent.c_str(), &directory).ok() || directory.st_nlink == 0;
    return gone ? console::ErrorNumber::PathNotFound : console::ErrorNumber::FileNotFound;
}

RecordFile::RecordFile(std::string name, sys::UniqueFd fd, int accessRefusal,
                       const RecordShape& shape)
    : name_(std::move(name)), fd_(std::move(fd)), accessRefusal_(accessRefusal), buffer_(shape) {}

RecordFile RecordFile::open(std::string_view name, const RecordShape& shape, Presence presence) {
    std::string path(name);
    int accessRefusal = 0;
    bool created = false;
    // No lock and no sharing restriction is asked for.
    sys::Outcome opened = sys::openFile(path.c_str(), O_RDWR | OpenFlags);
    if (!opened.ok() && opened.error == ENOENT) {
        struct stat link {};
        // A name that is there but leads nowhere is a dangling link: never created through.
        if (presence == Presence::Required || sys::statLink(path.c_str(), &link).ok()) {
            if (presence == Presence::Required) {
                fail(missingFileError(path), FaultSite::OpenFile, path, sys::errorText(ENOENT));
            }
            fail(console::ErrorNumber::PathFileAccessError, FaultSite::OpenFile, path,
                 "a symbolic link to nothing");
        }
        opened =
            sys::openFile(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | OpenFlags, 0666);
        created = opened.ok();
    }
    if (!opened.ok() && refusesReadAndWrite(opened.error)) {
        accessRefusal = opened.error;
        for (int access : {O_WRONLY, O_RDONLY}) {
            const sys::Outcome fallback = sys::openFile(path.c_str(), access | OpenFlags);
            if (fallback.ok()) {
                opened = fallback;
                break;
            }
        }
    }
    if (!opened.ok()) failOn(DiskOperation::Open, opened.error, FaultSite::OpenFile, path);

    RecordFile file(std::move(path), sys::UniqueFd(static_cast<int>(opened.value)), accessRefusal,
                    shape);
    file.created_ = created;
    const sys::Outcome stated = sys::statFile(file.descriptor(), &file.status_);
    if (!stated.ok()) failOn(DiskOperation::Read, stated.error, FaultSite::OpenFile, file.name_);
    if (!S_ISREG(file.status_.st_mode)) {
        fail(console::ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, file.name_,
             "not a regular file");
    }
    return file;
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
    if (error == EBADF && accessRefusal_ != 0) error = accessRefusal_;
    const bool full =
        diskErrorNumber(DiskOperation::Write, error) == console::ErrorNumber::DiskFull;
    failOn(DiskOperation::Write, error, full ? FaultSite::WriteShort : FaultSite::WriteTransfer,
           name_);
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
