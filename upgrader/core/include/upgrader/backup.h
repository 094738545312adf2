// --backup=DIR: a whole copy of the data directory, made under the run's lock
// before its first write, so that a script converting many directories cannot
// skip the backup, nor keep one that is not whole.
#pragma once

#include <string>

#include "upgrader/data_directory.h"

namespace upgrader {

// Makes `into` (absent, or an empty directory; never through a link) with
// mode 0700, and copies every regular file of `data` into it: cloned where the
// file system can, copied otherwise, with its mode and (run by root) its
// owner, made durable, and read back against the file it copies. Where the
// copy cannot be made whole, fails at FaultSite::Backup, before the run writes
// anything; one that is short of room fails before the first copy.
void backUp(const DataDirectory& data, const std::string& into);

// `into` made ready for backups of several directories, each in a
// subdirectory of its own: absent or empty, made with mode 0700.
void prepareBackups(const std::string& into);

}  // namespace upgrader
