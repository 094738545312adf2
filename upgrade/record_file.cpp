#include "upgrade/record_file.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "console/system.h"
#include "console/tool.h"
#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

using console::ErrorNumber;

constexpr int HighestFileNumber = 255;
constexpr int LongestRecord = 32767;

struct Field {
    std::size_t offset;
    std::size_t width;
};

struct RecordFile {
    sys::UniqueFd fd;
    std::size_t length = 0;
    std::unique_ptr<char[]> buffer;
    std::vector<Field> fields;
    // Why read-and-write access was refused at open, so that a write the granted
    // access does not allow gets the message of that refusal.
    int accessRefusal = 0;
};

std::array<std::optional<RecordFile>, HighestFileNumber + 1> openFiles;
bool closesAtToolEnd = false;

RecordFile* findOpen(int fileNumber) {
    if (fileNumber < 1 || fileNumber > HighestFileNumber) return nullptr;
    auto& slot = openFiles[static_cast<std::size_t>(fileNumber)];
    return slot ? &*slot : nullptr;
}

RecordFile& requireOpen(int fileNumber, ErrorNumber number, FaultSite site) {
    RecordFile* file = findOpen(fileNumber);
    if (file == nullptr) fail(number, site);
    return *file;
}

bool refusesReadAndWrite(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

off_t recordOffset(const RecordFile& file, std::int32_t recordNumber, FaultSite site) {
    if (recordNumber < 1) fail(ErrorNumber::BadRecordNumber, site);
    const std::uint64_t offset = static_cast<std::uint64_t>(recordNumber - 1) * file.length;
    if (offset > UINT32_MAX) fail(ErrorNumber::BadRecordNumber, site);
    return static_cast<off_t>(offset);
}

const Field& fieldOf(int fileNumber, int fieldNumber) {
    RecordFile& file =
        requireOpen(fileNumber, ErrorNumber::BadFileNameOrNumber, FaultSite::FieldNotOpen);
    if (fieldNumber < 1 || static_cast<std::size_t>(fieldNumber) > file.fields.size()) {
        fail(ErrorNumber::IllegalFunctionCall, FaultSite::FieldNumber);
    }
    return file.fields[static_cast<std::size_t>(fieldNumber - 1)];
}

char* bufferOf(int fileNumber) { return findOpen(fileNumber)->buffer.get(); }

}  // namespace

void openRecordFile(int fileNumber, std::string_view name, int recordLength) {
    if (fileNumber < 1 || fileNumber > HighestFileNumber) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::OpenFileNumber);
    }
    if (findOpen(fileNumber) != nullptr)
        fail(ErrorNumber::FileAlreadyOpen, FaultSite::OpenAlreadyOpen);
    if (recordLength < 1 || recordLength > LongestRecord) {
        fail(ErrorNumber::IllegalFunctionCall, FaultSite::OpenRecordLength);
    }
    if (!closesAtToolEnd) {
        console::atToolEnd(closeRecordFiles);
        closesAtToolEnd = true;
    }

    const std::string path(name);
    RecordFile file;
    // No lock and no sharing restriction is asked for; a missing file is created empty.
    sys::Outcome opened = sys::openFile(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (!opened.ok() && refusesReadAndWrite(opened.error)) {
        file.accessRefusal = opened.error;
        for (int access : {O_WRONLY, O_RDONLY}) {
            const sys::Outcome fallback = sys::openFile(path.c_str(), access);
            if (fallback.ok()) {
                opened = fallback;
                break;
            }
        }
    }
    if (!opened.ok()) fail(diskErrorNumber(DiskOperation::Open, opened.error), FaultSite::OpenFile);
    file.fd.reset(static_cast<int>(opened.value));

    file.length = static_cast<std::size_t>(recordLength);
    file.buffer.reset(new (std::nothrow) char[file.length]());
    if (!file.buffer) fail(ErrorNumber::OutOfMemory, FaultSite::OpenBuffer);
    openFiles[static_cast<std::size_t>(fileNumber)] = std::move(file);
}

void openRecordFile(int fileNumber, std::string_view name, const RecordShape& shape) {
    openRecordFile(fileNumber, name, shape.length);
    setRecordLayout(fileNumber, shape.fieldWidths);
}

void setRecordLayout(int fileNumber, std::span<const int> fieldWidths) {
    RecordFile& file =
        requireOpen(fileNumber, ErrorNumber::BadFileMode, FaultSite::SetLayoutNotOpen);
    std::vector<Field> fields;
    std::size_t offset = 0;
    for (int width : fieldWidths) {
        if (width < 0 || offset + static_cast<std::size_t>(width) > file.length) {
            fail(ErrorNumber::IllegalFunctionCall, FaultSite::SetLayoutWidths);
        }
        fields.push_back({offset, static_cast<std::size_t>(width)});
        offset += static_cast<std::size_t>(width);
    }
    file.fields = std::move(fields);
}

void readRecord(int fileNumber, std::int32_t recordNumber) {
    RecordFile& file =
        requireOpen(fileNumber, ErrorNumber::BadFileNameOrNumber, FaultSite::ReadNotOpen);
    const off_t offset = recordOffset(file, recordNumber, FaultSite::ReadRecordNumber);
    const sys::Outcome read = sys::readAt(file.fd.get(), file.buffer.get(), file.length, offset);
    if (!read.ok()) fail(diskErrorNumber(DiskOperation::Read, read.error), FaultSite::ReadTransfer);
    // Past the end of the file a record reads as zero bytes.
    std::fill(file.buffer.get() + read.value, file.buffer.get() + file.length, '\0');
}

std::string getField(int fileNumber, int fieldNumber) {
    std::string copy;
    getField(fileNumber, fieldNumber, copy);
    return copy;
}

void getField(int fileNumber, int fieldNumber, std::string& copy) {
    const Field& field = fieldOf(fileNumber, fieldNumber);
    copy.assign(bufferOf(fileNumber) + field.offset, field.width);
}

void setField(int fileNumber, int fieldNumber, std::string_view text) {
    const Field& field = fieldOf(fileNumber, fieldNumber);
    char* start = bufferOf(fileNumber) + field.offset;
    const std::size_t kept = std::min(text.size(), field.width);
    std::copy_n(text.data(), kept, start);
    std::fill(start + kept, start + field.width, ' ');
}

void writeRecord(int fileNumber, std::int32_t recordNumber) {
    RecordFile& file =
        requireOpen(fileNumber, ErrorNumber::BadFileNameOrNumber, FaultSite::WriteNotOpen);
    const off_t offset = recordOffset(file, recordNumber, FaultSite::WriteRecordNumber);
    const sys::Outcome written =
        sys::writeAt(file.fd.get(), file.buffer.get(), file.length, offset);
    if (written.ok() && static_cast<std::size_t>(written.value) == file.length) return;

    int error = written.ok() ? ENOSPC : written.error;  // a short write is a full disk
    if (error == EBADF && file.accessRefusal != 0) error = file.accessRefusal;
    const ErrorNumber number = diskErrorNumber(DiskOperation::Write, error);
    if (number == ErrorNumber::DiskFull) {
        openFiles[static_cast<std::size_t>(fileNumber)].reset();
        fail(number, FaultSite::WriteShort);
    }
    fail(number, FaultSite::WriteTransfer);
}

void closeRecordFiles() {
    for (auto& slot : openFiles) slot.reset();
}

std::string encodeInt16(std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::int16_t decodeInt16(std::string_view text) {
    if (text.size() < 2) fail(ErrorNumber::IllegalFunctionCall, FaultSite::DecodeInt16);
    const auto low = static_cast<std::uint8_t>(text[0]);
    const auto high = static_cast<std::uint8_t>(text[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace upgrade
