// lpindent as the user meets it: its screen, the margin, the job to the printer.
#pragma once

#include <optional>
#include <vector>

#include "lpindent/fault_sites.h"
#include "lpindent/print_job.h"
#include "lpindent/printer_channel.h"
#include "tool/tool.h"

namespace lpindent {

inline constexpr console::ToolName Lpindent{
    "lpindent",
    "LPINDENT",
    {LpindentSegment, static_cast<std::uint16_t>(FaultSite::OutOfMemory)},
    "to send a margin without a screen, give it from a pipe: echo 12 | lpindent"};

// What the user asked to print, opened and judged before the screen (standard
// input's document excepted, judged once the margin's line has been read from
// it); and the spooler's job, once a spooler has it.
struct PrintRequest {
    std::vector<Document> documents;
    std::optional<QueuedJob> queued;
};

// lpindent from start to end, on the console: the margin asked, then sent with
// the documents as one job. A failure or a break is thrown, for
// console::runTool to report once the printer has been closed.
console::ExitStatus runLpindent(console::TextConsole& textConsole, PrintRequest& request);

}  // namespace lpindent
