// The one orderly stop on failure, shared by both tools: a failure is thrown as
// a FatalError where it is found, and caught once, where a tool's run reports
// it. It knows nothing of the terminal.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace console {

enum class ErrorNumber : std::uint8_t {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    DeviceTimeout = 24,
    DeviceFault = 25,
    OutOfPaper = 27,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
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
};

std::string_view fatalMessage(ErrorNumber number);

// Where in a tool a failing step stands, shown as XXXX:XXXX. Each tool lists its
// own in one table, so a location names the same step in every build.
struct FaultLocation {
    std::uint16_t segment;
    std::uint16_t offset;
};
// As the report shows it: "1A2F:0524".
std::string address(FaultLocation where);

class FatalError : public std::runtime_error {
public:
    // `subject` names the file or device that failed, `reason` says why in the
    // system's words (or the tool's, where the system said nothing); either may
    // be empty.
    FatalError(ErrorNumber number, FaultLocation where, std::string subject = {},
               std::string reason = {});
    ErrorNumber number() const { return number_; }
    FaultLocation where() const { return where_; }
    const std::string& subject() const { return subject_; }
    // One of the things the failure was found in, where there are several:
    // `subject` a file's name, `what` what of it ("record 17: ...").
    struct Instance {
        std::string subject;
        std::string what;
    };
    // The same failure, naming each of its instances.
    FatalError withInstances(std::vector<Instance> instances) const;
    const std::vector<Instance>& instances() const { return instances_; }

    // The line that says the failure, without its line end, such as
    // "upgrader: TV2.DAT: Permission denied (Path/File access error at 1A2F:0124)".
    std::string summary(std::string_view command) const;
    // What standard error gets: a line for each instance
    // ("upgrader: TV3.DAT record 17: ..."), then the summary, each line ended.
    std::string diagnostic(std::string_view command) const;
    // The same failure, its subject named within `directory` as the user gave
    // it ("site1/TV2.DAT"); the directory itself where it named none. The
    // current directory, unnamed, changes nothing.
    FatalError inDirectory(std::string_view directory) const;
    // The same failure, its subject a path as the user gave it, outside any
    // data directory: inDirectory leaves it as it is.
    FatalError outsideDirectory() const;

private:
    ErrorNumber number_;
    FaultLocation where_;
    std::string subject_;
    std::string reason_;
    std::vector<Instance> instances_;
    bool outside_ = false;
};

// Thrown when the user breaks off (Ctrl+C, or Ctrl+Break: an interrupt from outside).
struct BreakRequest {};

// The report line without its CR LF around it, such as
// "Disk full in module UPGRADER at address 1A2F:0040".
std::string reportText(const FatalError& error, std::string_view moduleName);

}  // namespace console
