// The one orderly stop on failure, shared by both tools.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace console {

enum class ErrorNumber : std::uint8_t {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
    BadFileNameOrNumber = 52,
    BadFileMode = 54,
    FileAlreadyOpen = 55,
    DeviceIOError = 57,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    BadRecordNumber = 63,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    DiskMediaError = 72,
    PathFileAccessError = 75,
    PathNotFound = 76,
    UnprintableError = 255,
};

struct FatalMessage {
    ErrorNumber number;
    std::string_view text;
};

inline constexpr std::array<FatalMessage, 20> FatalMessages = {{
    {ErrorNumber::IllegalFunctionCall, "Illegal function call"},
    {ErrorNumber::OutOfMemory, "Out of memory"},
    {ErrorNumber::DeviceTimeout, "Device timeout"},
    {ErrorNumber::DeviceFault, "Device fault"},
    {ErrorNumber::OutOfPaper, "Out of paper"},
    {ErrorNumber::BadFileNameOrNumber, "Bad file name or number"},
    {ErrorNumber::BadFileMode, "Bad file mode"},
    {ErrorNumber::FileAlreadyOpen, "File already open"},
    {ErrorNumber::DeviceIOError, "Device I/O error"},
    {ErrorNumber::DiskFull, "Disk full"},
    {ErrorNumber::InputPastEndOfFile, "Input past end of file"},
    {ErrorNumber::BadRecordNumber, "Bad record number"},
    {ErrorNumber::TooManyFiles, "Too many files"},
    {ErrorNumber::DeviceUnavailable, "Device unavailable"},
    {ErrorNumber::PermissionDenied, "Permission denied"},
    {ErrorNumber::DiskNotReady, "Disk not ready"},
    {ErrorNumber::DiskMediaError, "Disk-media error"},
    {ErrorNumber::PathFileAccessError, "Path/File access error"},
    {ErrorNumber::PathNotFound, "Path not found"},
    {ErrorNumber::UnprintableError, "Unprintable error"},
}};

// "Unprintable error" for a number without a text of its own.
std::string_view fatalMessage(int number);

// Where in a tool a failing step stands, shown as XXXX:XXXX. Each tool lists its
// own in one table, so a location names the same step in every build.
struct FaultLocation {
    std::uint16_t segment;
    std::uint16_t offset;
};

// The report line without its CR LF around it, such as
// "Disk full in module UPGRADER at address 1A2F:0040".
std::string reportText(int number, std::string_view moduleName, FaultLocation where);

// Writes the report, closes what is open, waits for a key when the console is
// both input and output, and ends the tool with a failure status.
[[noreturn]] void reportFatalError(ErrorNumber number, FaultLocation where);

// The break stop of line input: "*Break*" at the cursor, then as after a report.
[[noreturn]] void reportBreak();

}  // namespace console
