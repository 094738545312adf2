// A print job: the margin command and the documents named, in order, to the
// printer as one job. Every document is opened and its start judged before
// anything is sent; then each is streamed in blocks, its bytes unchanged, the
// margin command placed where the plan puts it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lpindent/printer_channel.h"
#include "system/system.h"

namespace lpindent {

// The name that stands for standard input.
inline constexpr std::string_view StandardInputName = "-";

struct Document {
    Document(std::string named, sys::UniqueFd opened)
        : name(std::move(named)), fd(std::move(opened)) {}

    std::string name;  // as the user named it
    sys::UniqueFd fd;
    std::string start;   // the first bytes, read to judge them, sent first
    bool whole = false;  // `start` holds all of it
    bool judged = false;
    std::size_t resetEnd = 0;  // where the printer reset it starts with ends
    bool regular = false;      // a regular file, whose reads never wait

    bool isStandardInput() const { return name == StandardInputName; }
};

// Opens each document named; `-` is standard input, where it is not the
// keyboard. One that cannot be opened, or is a directory, is a FatalError
// naming it.
std::vector<Document> openDocuments(std::span<const std::string_view> names,
                                    bool keyboardIsStandardInput);

// Reads the document's start and judges it: one in a language the margin means
// nothing to is refused, naming it. `broken` is asked whenever a wait for input
// is woken. A first line feed is dropped where `dropLineFeed` says so (the
// second half of the CR LF that ended the margin's line on standard input).
void judgeDocument(Document& document, const std::function<bool()>& broken,
                   bool dropLineFeed = false);

// Where a margin command goes in a document: after `offset` bytes of it, always
// or only where a reset has come since the last margin command. After a reset
// the command goes without its line end: the reset has put the printer at the
// top of a page, and a line end would move the first line down.
enum class MarginWhen { Always, AfterAReset };
struct MarginPlacement {
    std::size_t offset;
    bool withLineEnd;
    MarginWhen when;
    bool operator==(const MarginPlacement&) const = default;
};

// One for each document: the first gets the margin at its start, after its
// reset if it has one; a later one that starts with a reset gets it again after
// the reset, and a later one that does not, at its start where one before it
// reset the printer after the last margin.
std::vector<MarginPlacement> planMargins(std::span<const Document> documents);

// ESC & a TEXT L, as the printer's line rule sends it, then CR LF where asked.
void sendMarginCommand(PrinterChannel& printer, std::string_view marginText,
                       bool withLineEnd = true);

// The margin and the documents, judged, as one job, then the printer closed. A
// document that cannot be read to its end ends the job, naming it; the channel,
// destroyed, then abandons it.
void printJob(PrinterChannel& printer, std::string_view marginText, std::span<Document> documents,
              const std::function<bool()>& broken);

}  // namespace lpindent
