/*
 * Builds the texts of a failure from its number, location, subject, reason and instances. The
 * methods that add to or rename an error return a changed copy and leave the original alone, so
 * they can be chained. The order of the chain matters: inDirectory renames only the instances
 * already attached, and outsideDirectory has an effect only if it comes first.
 */
#include "errors/fatal_error.h"

#include <array>
#include <cstdio>

namespace console {
namespace {

// The text views a string literal, so fatalMessage can return it without a lifetime concern.
struct FatalMessage {
    ErrorNumber number;
    std::string_view text;
};

// A new ErrorNumber needs a row here and a larger array size; without a row its message is empty.
constexpr std::array<FatalMessage, 20> FatalMessages = {{
    {ErrorNumber::IllegalFunctionCall, "Illegal function call"},
    {ErrorNumber::OutOfMemory, "Out of memory"},
    {ErrorNumber::DeviceTimeout, "Device timeout"},
    {ErrorNumber::DeviceFault, "Device fault"},
    {ErrorNumber::OutOfPaper, "Out of paper"},
    {ErrorNumber::BadFileNameOrNumber, "Bad file name or number"},
    {ErrorNumber::FileNotFound, "File not found"},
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
}};

// Four digits and the terminator fill the buffer exactly, and a 16-bit value cannot need more:
// 0x124 gives "0124".
std::string hexadecimal(std::uint16_t value) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value);
    return digits;
}

}  // namespace

std::string address(FaultLocation where) {
    return hexadecimal(where.segment) + ":" + hexadecimal(where.offset);
}

std::string_view fatalMessage(ErrorNumber number) {
    for (const FatalMessage& entry : FatalMessages) {
        if (entry.number == number) return entry.text;
    }
    return {};  // every number has its entry
}

// what() carries the bare message only; subject, reason and location appear through summary.
FatalError::FatalError(ErrorNumber number, FaultLocation where, std::string subject,
                       std::string reason)
    : std::runtime_error(std::string(fatalMessage(number))),
      number_(number),
      where_(where),
      subject_(std::move(subject)),
      reason_(std::move(reason)) {}

// Replaces any earlier instances. Copying the whole error also keeps the outside_ mark.
FatalError FatalError::withInstances(std::vector<Instance> instances) const {
    FatalError error = *this;
    error.instances_ = std::move(instances);
    return error;
}

// Without a reason the report follows the colon directly, as in "upgrader: Disk full at
// 1A2F:0040"; with one, the report moves into parentheses after it.
std::string FatalError::summary(std::string_view command) const {
    std::string line(command);
    if (!subject_.empty()) line += ": " + subject_;
    const std::string report = std::string(fatalMessage(number_)) + " at " + address(where_);
    line += reason_.empty() ? ": " + report : ": " + reason_ + " (" + report + ")";
    return line;
}

// With no instances this is just the summary and its line end.
std::string FatalError::diagnostic(std::string_view command) const {
    std::string lines;
    for (const Instance& instance : instances_) {
        lines.append(command).append(": ").append(instance.subject);
        lines.append(" ").append(instance.what).append("\n");
    }
    return lines + summary(command) + "\n";
}

namespace {

// `name` within `directory` as the user gave it.
std::string within(std::string_view directory, const std::string& name) {
    // Both "site1" and "site1/" with TV2.DAT give "site1/TV2.DAT".
    std::string path(directory);
    if (name.empty() || name == ".") return path;
    if (!path.ends_with('/')) path += '/';
    return path + name;
}

}  // namespace

FatalError FatalError::outsideDirectory() const {
    FatalError error = *this;
    error.outside_ = true;
    return error;
}

// The rebuilt error does not remember that it was renamed, so a second call would put the
// directory in front again.
FatalError FatalError::inDirectory(std::string_view directory) const {
    if (directory.empty() || directory == "." || outside_) return *this;
    FatalError error(number_, where_, within(directory, subject_), reason_);
    for (const Instance& instance : instances_) {
        error.instances_.push_back({within(directory, instance.subject), instance.what});
    }
    return error;
}

// Leaves out subject, reason and instances, which only summary and diagnostic show.
std::string reportText(const FatalError& error, std::string_view moduleName) {
    return std::string(fatalMessage(error.number())) + " in module " + std::string(moduleName) +
           " at address " + address(error.where());
}

}  // namespace console
