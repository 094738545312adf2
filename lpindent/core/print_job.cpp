/*
 * Carries a list of documents from their names to the printer, with the margin command set in
 * among their bytes. Each Document holds the state between the steps: openDocuments gives it a
 * descriptor, judgeDocument reads ahead into `start` and finds `resetEnd`, planMargins turns that
 * into offsets, and printJob sends `start` and reads on from the same descriptor. planMargins must
 * come after judging, since `resetEnd` is 0 until then. Failures leave through fail, which does
 * not return, and a user's break through BreakRequest.
 */
#include "lpindent/print_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "errors/fatal_error.h"
#include "lpindent/document_start.h"
#include "lpindent/fault_sites.h"

namespace lpindent {
namespace {

using console::ErrorNumber;

// A document goes to the printer in blocks of this size: a long one is never
// held whole.
constexpr std::size_t BlockSize = 128 * 1024;
// BlockSize must stay a multiple of this, as aligned_alloc wants: 131072 / 4096 is 32 pages.
constexpr std::size_t PageSize = 4096;
// Memory from aligned_alloc must go back through free; the default deleter of unique_ptr would use
// delete.
struct FreeMemory {
    void operator()(char* memory) const { std::free(memory); }
};

// ESC & a n L: the left margin, in columns.
constexpr std::string_view Escape = "\x1b";
constexpr std::string_view MarginCommand = "&a";
constexpr std::string_view MarginCommandEnd = "L";

// Why a document would not open, in the messages' terms.
struct OpenErrorRow {
    int error;
    ErrorNumber number;
};
constexpr std::array<OpenErrorRow, 8> OpenErrors = {{
    {ENOENT, ErrorNumber::FileNotFound},
    {ENOTDIR, ErrorNumber::PathNotFound},
    {EACCES, ErrorNumber::PathFileAccessError},
    {EPERM, ErrorNumber::PathFileAccessError},
    {ELOOP, ErrorNumber::PathFileAccessError},
    {ENAMETOOLONG, ErrorNumber::BadFileNameOrNumber},
    {EMFILE, ErrorNumber::TooManyFiles},
    {ENFILE, ErrorNumber::TooManyFiles},
}};

// An errno without a row, EIO for one, becomes DeviceIOError. The failed duplicate of standard
// input is looked up here too.
ErrorNumber openErrorNumber(int error) {
    for (const OpenErrorRow& row : OpenErrors) {
        if (row.error == error) return row.number;
    }
    return ErrorNumber::DeviceIOError;
}

Document openDocument(std::string_view name) {
    Document document(std::string(name), {});
    // The name was copied into the document first because openFile needs a terminated string,
    // which a string_view does not promise. O_NOCTTY keeps a terminal named as a document from
    // becoming the controlling terminal.
    const sys::Outcome opened = sys::openFile(document.name.c_str(), O_RDONLY | O_NOCTTY);
    if (!opened.ok()) {
        fail(openErrorNumber(opened.error), FaultSite::DocumentOpen, document.name,
             sys::errorText(opened.error));
    }
    document.fd.reset(static_cast<int>(opened.value));
    struct stat info {};
    // Asked of the open descriptor, not of the name, so the answer is about the very file that
    // will be read.
    const sys::Outcome stated = sys::statFile(document.fd.get(), &info);
    if (!stated.ok()) {
        fail(ErrorNumber::DeviceIOError, FaultSite::DocumentOpen, document.name,
             sys::errorText(stated.error));
    }
    // Opening a directory for reading succeeds on Linux; without this test the failure would come
    // only at the first read.
    if (S_ISDIR(info.st_mode)) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::DocumentOpen, document.name,
             "a directory, not a document");
    }
    document.regular = S_ISREG(info.st_mode);
    return document;
}

// Some of the document's next bytes; 0 at its end. A pipe may wait for its
// writer: a break is seen while it does.
std::size_t readSomeOf(Document& document, char* into, std::size_t size,
                       const std::function<bool()>& broken) {
    for (;;) {
        pollfd request{document.fd.get(), POLLIN, 0};
        // The poll has no time limit, so a slow writer is waited for as long as it takes. With no
        // `broken` given, a wake only starts the wait again.
        if (!document.regular && !sys::pollFor(&request, 1, -1).ok()) {  // woken by a signal
            if (broken && broken()) throw console::BreakRequest{};
            continue;
        }
        const sys::Outcome got = sys::readSome(document.fd.get(), into, size);
        if (got.ok()) return static_cast<std::size_t>(got.value);
        if (got.error == EAGAIN) continue;
        fail(ErrorNumber::DeviceIOError, FaultSite::DocumentRead, document.name,
             sys::errorText(got.error));
    }
}

}  // namespace

std::vector<Document> openDocuments(std::span<const std::string_view> names,
                                    bool keyboardIsStandardInput) {
    std::vector<Document> documents;
    bool standardInputNamed = false;
    for (std::string_view name : names) {
        if (name != StandardInputName) {
            documents.push_back(openDocument(name));
            continue;
        }
        if (keyboardIsStandardInput) {
            fail(ErrorNumber::BadFileNameOrNumber, FaultSite::DocumentOpen, name,
                 "standard input is the keyboard: name the document, or give it from a pipe");
        }
        if (standardInputNamed) {
            fail(ErrorNumber::BadFileNameOrNumber, FaultSite::DocumentOpen, name,
                 "standard input named twice: it can be read only once");
        }
        standardInputNamed = true;
        // The document closes its descriptor when done, so it gets a copy and descriptor 0 stays
        // open. `regular` stays false even where standard input is a file; the poll in readSomeOf
        // then returns at once.
        const sys::Outcome copy = sys::duplicate(0);
        if (!copy.ok()) {
            fail(openErrorNumber(copy.error), FaultSite::DocumentOpen, name,
                 sys::errorText(copy.error));
        }
        documents.emplace_back(std::string(StandardInputName),
                               sys::UniqueFd(static_cast<int>(copy.value)));
    }
    return documents;
}

void judgeDocument(Document& document, const std::function<bool()>& broken, bool dropLineFeed) {
    std::array<char, 4096> bytes{};
    std::optional<DocumentStart> judged;
    // Judged before the first read and again after each one, until the bytes at hand are enough
    // for a verdict.
    while (!(judged = judgeDocumentStart(document.start, document.whole))) {
        // A start too long to judge further is judged as far as it goes.
        if (document.start.size() == DocumentStartLimit) {
            judged = judgeDocumentStart(document.start, true);
            break;
        }
        // Keeps `start` from growing past the limit, so the equality test above is enough. The
        // room is never 0 here, so a read of 0 bytes can only mean the end.
        const std::size_t room = DocumentStartLimit - document.start.size();
        const std::size_t got =
            readSomeOf(document, bytes.data(), std::min(room, bytes.size()), broken);
        std::string_view fresh(bytes.data(), got);
        // Only the very first byte read can be dropped. If that read brought nothing but the line
        // feed, `start` is still empty next time round, and the cleared flag keeps a second line
        // feed in the document.
        if (dropLineFeed && document.start.empty()) {
            dropLineFeed = false;
            if (fresh.starts_with('\n')) fresh.remove_prefix(1);
        }
        document.start.append(fresh);
        // Taken from `got`, not from `fresh`: a lone line feed that was dropped leaves `fresh`
        // empty without being the end.
        document.whole = got == 0;
    }
    if (judged->refusedLanguage) {
        fail(ErrorNumber::BadFileMode, FaultSite::DocumentKind, document.name,
             "a " + std::string(*judged->refusedLanguage) +
                 " document: a PCL margin means nothing to it");
    }
    document.resetEnd = judged->resetEnd;
    document.judged = true;
}

std::vector<MarginPlacement> planMargins(std::span<const Document> documents) {
    std::vector<MarginPlacement> placements;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::size_t reset = documents[i].resetEnd;
        const bool own = i == 0 || reset > 0;
        // With resetEnd 2, 0 and 2 for three documents, the offsets are 2, 0 and 2, and the second
        // is AfterAReset. A line end goes only with a first document that has no reset.
        placements.push_back(
            {reset, i == 0 && reset == 0, own ? MarginWhen::Always : MarginWhen::AfterAReset});
    }
    return placements;
}

// The command goes in these pieces, as the printer's line rule sees them: a
// piece that does not fit the rest of a printer line starts a new one.
void sendMarginCommand(PrinterChannel& printer, std::string_view marginText, bool withLineEnd) {
    printer.printText(Escape);
    printer.printText(MarginCommand);
    printer.printText(marginText);
    if (withLineEnd) {
        printer.printLine(MarginCommandEnd);
    } else {
        printer.printText(MarginCommandEnd);
    }
}

void printJob(PrinterChannel& printer, std::string_view marginText, std::span<Document> documents,
              const std::function<bool()>& broken) {
    // With no documents the loop below does nothing, and the margin command alone is the job.
    if (documents.empty()) sendMarginCommand(printer, marginText);
    const std::vector<MarginPlacement> plan = planMargins(documents);
    // At a page's start: the kernel copies into a buffer that is not at a third
    // of the speed.
    const std::unique_ptr<char, FreeMemory> block(
        static_cast<char*>(std::aligned_alloc(PageSize, BlockSize)));
    if (!block) throw std::bad_alloc{};
    ResetWatch sinceMargin;
    // Bytes sent ahead of the margin command are not shown to the watch; what follows it is, block
    // by block, so a reset deep inside one document is known when the next begins.
    const auto send = [&](std::string_view bytes, bool afterMargin) {
        if (bytes.empty()) return;
        if (afterMargin) sinceMargin.feed(bytes);
        printer.sendDocument(bytes);
    };
    for (std::size_t i = 0; i < documents.size(); ++i) {
        Document& document = documents[i];
        const MarginPlacement& placement = plan[i];
        const std::string_view start = document.start;
        std::size_t sent = 0;
        // A start with its reset ending at 2 goes out as bytes 0 and 1, the margin command, then
        // the rest from 2. Where no margin is due, `sent` stays 0 and the start goes in one piece.
        if (placement.when == MarginWhen::Always || sinceMargin.seen()) {
            send(start.substr(0, placement.offset), false);
            sendMarginCommand(printer, marginText, placement.withLineEnd);
            sinceMargin.clear();
            sent = placement.offset;
        }
        send(start.substr(sent), true);
        // A document read whole while it was judged is not read again; any other goes on from
        // where judging stopped.
        while (!document.whole) {
            const std::size_t got = readSomeOf(document, block.get(), BlockSize, broken);
            document.whole = got == 0;
            send({block.get(), got}, true);
        }
        // Each document is closed as soon as it is sent. The view `start` points into the string
        // cleared here and must not be used after it.
        document.fd.reset();
        document.start.clear();
    }
    printer.closePrinter();
}

}  // namespace lpindent
