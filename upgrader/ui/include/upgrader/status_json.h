// --status --json: the answers of --status as one JSON document on standard
// output, for programs that manage many sites. Its schema is versioned and
// documented in upgrader(1); a field is only ever added to it, unless the
// version changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "upgrader/run_files.h"

namespace upgrader {

inline constexpr int StatusSchemaVersion = 1;

// The document for `directories`, the way asked (`exitFor`) deciding each
// one's answer, in `answer`; returns the exit status, as several directories'
// lines rank it.
int statusAsJson(std::string_view command, const std::vector<std::string>& directories,
                 const Way& exitFor, std::string& answer);

}  // namespace upgrader
