#include "upgrader/disk_errors.h"

#include <array>
#include <cerrno>

#include "system/system.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// How the system's reasons for refusing a data file operation are sorted into
// the report's messages. The same errno can mean different things at open and
// in a transfer: ENOSPC at open is a directory (or its inode table) that can take
// no new file, ENOSPC while writing a full disk. Anything not listed is a
// "Device I/O error".
struct DiskError {
    int error;
    ErrorNumber atOpen;
    ErrorNumber inTransfer;
};

// clang-format off
constexpr std::array<DiskError, 23> DiskErrors = {{
    {ENOENT, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},  // a directory of the path is missing
    {ENOTDIR, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},
    {ELOOP, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},
    {ENAMETOOLONG, ErrorNumber::PathNotFound, ErrorNumber::PathNotFound},
    {EACCES, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},
    {EPERM, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},
    {EISDIR, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},
    {EEXIST, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},  // created meanwhile
    // A transfer the granted access does not allow (a write to a file opened read-only).
    {EBADF, ErrorNumber::PathFileAccessError, ErrorNumber::PathFileAccessError},
    {EROFS, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},  // write-protected medium
    {ETXTBSY, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},  // sharing conflict
    {EBUSY, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},
    {EAGAIN, ErrorNumber::PermissionDenied, ErrorNumber::PermissionDenied},  // lock conflict
    {ENOSPC, ErrorNumber::TooManyFiles, ErrorNumber::DiskFull},
    {EDQUOT, ErrorNumber::TooManyFiles, ErrorNumber::DiskFull},
    {EFBIG, ErrorNumber::DiskFull, ErrorNumber::DiskFull},
    {EMFILE, ErrorNumber::TooManyFiles, ErrorNumber::TooManyFiles},
    {ENFILE, ErrorNumber::TooManyFiles, ErrorNumber::TooManyFiles},
    {ENOMEM, ErrorNumber::OutOfMemory, ErrorNumber::OutOfMemory},
    {ENXIO, ErrorNumber::DeviceUnavailable, ErrorNumber::DeviceUnavailable},
    {ENODEV, ErrorNumber::DeviceUnavailable, ErrorNumber::DeviceUnavailable},
    {ENOMEDIUM, ErrorNumber::DiskNotReady, ErrorNumber::DiskNotReady},
    {EMEDIUMTYPE, ErrorNumber::DiskMediaError, ErrorNumber::DiskMediaError},
}};
// clang-format on

}  // namespace

ErrorNumber diskErrorNumber(DiskOperation operation, int error) {
    const bool transfer = operation == DiskOperation::Read || operation == DiskOperation::Write;
    if ((error == ESPIPE || error == EINVAL) && transfer) {
        return ErrorNumber::BadRecordNumber;  // positioning refused
    }
    for (const DiskError& entry : DiskErrors) {
        if (entry.error == error) {
            return operation == DiskOperation::Open ? entry.atOpen : entry.inTransfer;
        }
    }
    return ErrorNumber::DeviceIOError;
}

void failOn(DiskOperation operation, int error, FaultSite site, std::string_view file) {
    fail(diskErrorNumber(operation, error), site, file, sys::errorText(error));
}

}  // namespace upgrader
