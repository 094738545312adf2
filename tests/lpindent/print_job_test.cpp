// lpindent with documents: the margin and the files as one job, to a device
// (a pseudo-terminal the test reads) and to a printer on the network.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "errors/fatal_error.h"
#include "lpindent/document_start.h"
#include "lpindent/print_job.h"
#include "lpindent/printer_channel.h"
#include "tests/harness/pty_session.h"
#include "tests/lpindent/loopback_printer.h"
#include "tests/lpindent/margin_session.h"
#include "tests/lpindent/pty_printer.h"

namespace {

using harness::ExitResult;
using harness::LoopbackPrinter;
using harness::PtyPrinter;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::writeFile;
using margin_session::Answered;
using margin_session::keyWaitShown;
using margin_session::Prompt;
using namespace std::chrono_literals;

const std::string Margin12 = "\x1b&a12L\r\n";        // the command as it goes alone
const std::string Margin12AfterReset = "\x1b&a12L";  // after a reset: no line end
// Two literals, because a hex escape takes every hex digit after it: written in one piece, the E
// would join \x1b as a third digit.
const std::string Reset =
    "\x1b"
    "E";
// Nine bytes, ESC first. The % is no hex digit, so it ends the escape and the literal needs no
// split.
const std::string Uel = "\x1b%-12345X";

// Every byte value, and lines longer than a printer line: none of it is touched.
std::string everyByte() {
    std::string bytes;
    // Within a round ESC is followed by 0x1C, never by E or %, so these bytes hold no reset and
    // the job they make carries the margin once, at its start.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    // 768 bytes of the rounds, then a 300-character line ended by a bare CR and a 100-character
    // one ended by a bare LF: 1170 bytes in all. A job that wrapped lines or completed line ends
    // would change the count.
    return bytes + std::string(300, 'x') + "\r" + std::string(100, 'y') + "\n";
}

// A document of many blocks.
std::string longDocument() {
    std::string bytes;
    // Stops at the first whole line that reaches 3 MiB and 17 bytes. The text depends on nothing
    // but the line number, so a second call gives the same bytes and can serve as the expected
    // value.
    for (int line = 0; bytes.size() < 3 * 1024 * 1024 + 17; ++line)
        bytes += "line " + std::to_string(line) + " of a long report\r\n";
    return bytes;
}

// The pseudo-terminal printer, read as the job goes, so that a long job is
// not held up by a full buffer.
class ReadPrinter {
public:
    // The thread starts in the initializer list and uses the other members at once, so they must
    // be constructed before it; see the order of declaration below.
    ReadPrinter()
        : reader_([this] {
              while (!stop_) {
                  // Taken before the lock, which guards only the append to bytes_. Until finish()
                  // has joined this thread, no other code here reads from printer_.
                  std::string more = printer_.received();
                  const std::lock_guard lock(mutex_);
                  bytes_ += more;
              }
          }) {}
    // A std::thread destroyed while joinable terminates the program, so the thread is joined here
    // too, for a test that leaves before it calls received().
    ~ReadPrinter() { finish(); }
    const std::string& path() const { return printer_.path(); }
    // Ends the background reading for good, so call it once the job is over: the device is no
    // longer drained after it. With the thread joined, bytes_ can be returned without the lock.
    std::string received() {
        finish();
        return bytes_;
    }

private:
    void finish() {
        // The order matters: stop, join, then one last read for bytes that came after the thread's
        // final round. Only after the join may printer_ and bytes_ be used here without the lock.
        // A second call, from the destructor after received(), finds nothing to join and merely
        // reads once more.
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        bytes_ += printer_.received();
    }
    PtyPrinter printer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string bytes_;
    // Declared last, so that printer_, stop_, mutex_ and bytes_ exist before the thread runs.
    // Moved further up, it would start on members not yet constructed.
    std::thread reader_;
};

// Waits for the key wait alone. The wait in answerTwelve also ends when the program exits, so it
// cannot tell the two apart; a test that needs the report on the screen uses this one.
bool showsKeyWait(PtySession& session) {
    return session.waitUntil([&] { return keyWaitShown(session); });
}

// lpindent FILES..., with the margin 12 typed, its printer `device`.
Answered printWithMargin(const std::string& device, const std::vector<std::string>& files,
                         std::vector<std::string> prefix = {}) {
    SessionOptions options;
    // The prefix comes before the program's path, so a tracer with its own options can run
    // lpindent as its command; with an empty prefix lpindent is run directly. The files keep their
    // order, which is the order of the job.
    options.command = std::move(prefix);
    options.command.push_back(LPINDENT_PATH);
    options.command.insert(options.command.end(), files.begin(), files.end());
    options.environment = {{"LPINDENT_DEVICE", device}};
    return margin_session::answerTwelve(options, 60s);
}

// One job for both the device test and the network test, which must deliver the same bytes. Each
// entry of documents becomes a file of its own.
struct JobCase {
    const char* name;
    std::vector<std::string> documents;
    std::string bytes;  // what the printer gets
};

// The expected bytes follow one rule: the margin goes at the start of the job, or just behind the
// resets and job header that open the first file, and again at a later file's start if a reset
// came since. For "cover", "report" and "notes", the reset that ends "cover" puts a margin before
// "report", and "notes" gets none, as nothing was reset in between. A reset in the middle of a
// file brings no margin there, only at the next file's start.
const std::vector<JobCase>& jobCases() {
    // Built on the first call and kept, so the reference returned stays valid and the megabytes of
    // the long document are made once for both tests.
    static const std::vector<JobCase> cases = {
        {"a plain-text report", {"line one\r\nline two\n"}, Margin12 + "line one\r\nline two\n"},
        {"every byte, unchanged", {everyByte()}, Margin12 + everyByte()},
        {"an empty file", {""}, Margin12},
        {"PCL that resets first",
         {Reset + "\x1b&l0OHello\x0c" + Reset},
         Reset + Margin12AfterReset + "\x1b&l0OHello\x0c" + Reset},
        {"a job header, then PCL",
         {Uel + "@PJL JOB NAME=\"r\"\r\n@PJL ENTER LANGUAGE=PCL\r\n" + Reset + "Text" + Uel},
         Uel + "@PJL JOB NAME=\"r\"\r\n@PJL ENTER LANGUAGE=PCL\r\n" + Reset + Margin12AfterReset +
             "Text" + Uel},
        {"several files, the margin again after a later one's reset",
         {"first\r\n", "second\r\n", Reset + "third"},
         Margin12 + "first\r\nsecond\r\n" + Reset + Margin12AfterReset + "third"},
        {"a file that ends with a reset: the margin again at the next one's start",
         {"cover\x0c" + Reset, "report\r\n", "notes\r\n"},
         Margin12 + "cover\x0c" + Reset + Margin12AfterReset + "report\r\nnotes\r\n"},
        {"an exit sequence inside a file counts too",
         {Reset + "page" + Uel + "@PJL EOJ\r\n" + Uel, "report\r\n"},
         Reset + Margin12AfterReset + "page" + Uel + "@PJL EOJ\r\n" + Uel + Margin12AfterReset +
             "report\r\n"},
        {"a long document", {longDocument()}, Margin12 + longDocument()},
    };
    return cases;
}

// Writes document0, document1 and so on, and returns the paths in the same order. The files live
// in the caller's directory, which must outlast the job that prints them.
std::vector<std::string> written(const TemporaryDirectory& directory,
                                 const std::vector<std::string>& documents) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        files.push_back(directory.file("document" + std::to_string(i)));
        writeFile(files.back(), documents[i]);
    }
    return files;
}

TEST(PrintJob, ADeviceGetsTheMarginAndTheFilesInOneOpen) {
    for (const JobCase& c : jobCases()) {
        TemporaryDirectory directory;
        ReadPrinter printer;
        // Every open of the device is seen.
        const std::string opens = directory.file("opens");
        // strace follows child processes (-f) and logs only openat calls that touch the printer's
        // path (-P), so opens of libraries and documents do not count. The test's own use of the
        // pseudo-terminal is outside the traced process.
        const Answered job = printWithMargin(
            printer.path(), written(directory, c.documents),
            {"strace", "-f", "-o", opens, "-e", "trace=openat", "-P", printer.path()});
        EXPECT_EQ(job.exit, (ExitResult{true, 0})) << c.name << job.output;
        const std::string received = printer.received();
        // The sizes are compared first, and the contents as a plain truth value, so that a failure
        // on the long document does not print megabytes of text.
        EXPECT_EQ(received.size(), c.bytes.size()) << c.name;
        EXPECT_TRUE(received == c.bytes) << c.name;
        const std::string trace = harness::readFile(opens);
        std::size_t count = 0;
        // Each search starts one character past the last hit, and npos ends the loop. The
        // parenthesis belongs to the pattern: where strace splits a call in two, the "resumed"
        // line lacks it and the call is still counted once.
        for (std::size_t at = 0; (at = trace.find("openat(", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, 1u) << c.name << "\n" << trace;
    }
}

TEST(PrintJob, ANetworkPrinterGetsTheSameBytesOnOneConnection) {
    for (const JobCase& c : jobCases()) {
        TemporaryDirectory directory;
        LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::TakeEverything);
        const Answered job = printWithMargin("socket://127.0.0.1:" + std::to_string(printer.port()),
                                             written(directory, c.documents));
        EXPECT_EQ(job.exit, (ExitResult{true, 0})) << c.name << job.output;
        // The printer takes one connection only: a second would find no one.
        const std::string received = printer.received();
        EXPECT_EQ(received.size(), c.bytes.size()) << c.name;
        EXPECT_TRUE(received == c.bytes) << c.name;
    }
}

// A document that cannot be printed is said before anything is drawn, and the
// printer is never opened.
TEST(PrintJob, ADocumentThatCannotBePrintedIsRefusedBeforeTheScreen) {
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "fine\r\n");
    writeFile(directory.file("chart.ps"), "%!PS-Adobe-3.0\nshowpage\n");
    // The language is named in a job header and the PDF mark stands only behind it, so the refusal
    // must look past the header and not just at the file's first bytes.
    writeFile(directory.file("scan.pdf"),
              Uel + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PDF\r\n%PDF-1.7\n");
    writeFile(directory.file("pcl6.bin"), Uel + "@PJL ENTER LANGUAGE=PCLXL\n) HP-PCL XL;3;0\n");
    const std::string missing = directory.file("missing.txt");
    struct Case {
        std::vector<std::string> files;
        std::string said;
    };
    // Where two files are given, the first is printable and the second is not: one bad document
    // refuses the whole job, and the good one before it is not sent either.
    for (const Case& c : {
             Case{{directory.file("report.txt"), directory.file("chart.ps")},
                  directory.file("chart.ps") +
                      ": a PostScript document: a PCL margin means nothing to it (Bad file mode "
                      "at 2B41:0314)"},
             Case{{directory.file("scan.pdf")},
                  directory.file("scan.pdf") +
                      ": a PDF document: a PCL margin means nothing to it (Bad file mode at "
                      "2B41:0314)"},
             Case{{directory.file("pcl6.bin")},
                  directory.file("pcl6.bin") +
                      ": a PCL XL document: a PCL margin means nothing to it (Bad file mode at "
                      "2B41:0314)"},
             Case{{directory.file("report.txt"), missing},
                  missing + ": No such file or directory (File not found at 2B41:0310)"},
             Case{{directory.path()},
                  directory.path() +
                      ": a directory, not a document (Path/File access error at 2B41:0310)"},
             Case{{"-"},
                  "-: standard input is the keyboard: name the document, or give it from a "
                  "pipe (Bad file name or number at 2B41:0310)"},
         }) {
        PtyPrinter printer;
        SessionOptions options;
        options.command = {LPINDENT_PATH};
        options.command.insert(options.command.end(), c.files.begin(), c.files.end());
        options.environment = {{"LPINDENT_DEVICE", printer.path()}};
        PtySession session(options);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1})) << c.said;
        // The output is compared whole, not searched: a prompt or any drawing before the message
        // would make it differ.
        EXPECT_EQ(session.output(), "lpindent: " + c.said + "\r\n");
        EXPECT_EQ(printer.received(), "");
    }
}

// One that cannot be read part-way ends the job, naming it, on the screen the
// user answered on.
TEST(PrintJob, AReadErrorPartWayEndsTheJobNamingTheFile) {
    TemporaryDirectory directory;
    const std::string report = directory.file("report.txt");
    writeFile(report, longDocument());
    LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::TakeEverything);
    // strace makes the fifth read of the report fail with EIO; -P keeps reads of other files out
    // of that count. The document is megabytes long so that the failure falls inside it and not
    // after its end.
    const Answered job =
        printWithMargin("socket://127.0.0.1:" + std::to_string(printer.port()), {report},
                        {"strace", "-f", "-o", "/dev/null", "-P", report, "-e", "trace=read", "-e",
                         "inject=read:error=EIO:when=5"});
    EXPECT_EQ(job.exit, (ExitResult{true, 1}));
    // The failure is told twice: the report with its module and address, and a line that names the
    // file and the system's reason.
    EXPECT_NE(job.output.find("Device I/O error in module LPINDENT at address 2B41:0318"),
              std::string::npos);
    EXPECT_NE(job.output.find("lpindent: " + report +
                              ": Input/output error (Device I/O error at 2B41:0318)"),
              std::string::npos);
    // The printer has the start, not the whole: the connection was dropped.
    EXPECT_LT(printer.received().size(), longDocument().size());
}

// Standard input as the document: the margin is its first line, the rest the
// document; the LF of a CR LF that ends the line is the line's.
TEST(PrintJob, StandardInputIsTheMarginsLineThenTheDocument) {
    struct Case {
        std::string input;
        std::string bytes;
    };
    // In "12\\r\\r\\nline one" the first CR ends the margin's line. The next byte is another CR,
    // not an LF, so it already belongs to the document, which starts with CR LF. The last case has
    // no document after the line, and the margin goes out alone.
    for (const Case& c : {
             Case{"12\nline one\nline two\n", Margin12 + "line one\nline two\n"},
             Case{"12\r\nline one\r\n", Margin12 + "line one\r\n"},
             Case{"12\r\r\nline one", Margin12 + "\r\nline one"},
             Case{"12\n" + Reset + "PCL", Reset + Margin12AfterReset + "PCL"},
             Case{"12\n", Margin12},
         }) {
        TemporaryDirectory directory;
        LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::TakeEverything);
        // The variable is set through env, for this one process. The "-" that is refused on a
        // terminal is accepted here because standard input is not one.
        const ExitResult exit = harness::runWithoutTerminal(
            {"/usr/bin/env", "LPINDENT_DEVICE=socket://127.0.0.1:" + std::to_string(printer.port()),
             LPINDENT_PATH, "-"},
            directory.path(), c.input, directory.file("output"));
        EXPECT_EQ(exit, (ExitResult{true, 0})) << harness::readFile(directory.file("output"));
        EXPECT_EQ(printer.received(), c.bytes);
    }
}

// Ctrl+C while the printer takes no more: the job ends as a break does.
TEST(PrintJob, CtrlCDuringTheJobEndsItAsABreak) {
    TemporaryDirectory directory;
    const std::string report = directory.file("report.txt");
    writeFile(report, longDocument());
    PtyPrinter printer;
    // With a document of megabytes and a printer that takes nothing, the job cannot finish before
    // the Ctrl+C.
    printer.stall();
    SessionOptions options;
    options.command = {LPINDENT_PATH, report};
    options.environment = {{"LPINDENT_DEVICE", printer.path()}};
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(15, 10, Prompt));
    session.type("12\r");
    // Leaves time for the job to begin, so that the Ctrl+C meets a write that waits and not the
    // prompt.
    session.pump(500ms);
    session.type("\x03");
    ASSERT_TRUE(showsKeyWait(session)) << session.screen().dump();
    // The row below the prompt's row 15. Seven characters and 73 blanks make the full 80 columns,
    // so nothing else may stand on that row.
    EXPECT_EQ(session.screen().rowText(16), "*Break*" + std::string(73, ' '));
    EXPECT_TRUE(session.pressUntilExit("q"));
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl+C.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
}

// The patience counts from the printer's last progress: a slow printer that
// keeps taking bytes is never cut off, however long the document takes.
TEST(PrintJob, APrinterThatKeepsTakingBytesIsNeverCutOff) {
    PtyPrinter printer;
    printer.stall();
    std::atomic<bool> done{false};
    // Takes a little every 100 ms: the document takes well over the patience.
    std::thread slowReader([&] {
        while (!done) {
            std::this_thread::sleep_for(100ms);
            printer.receivedSome(2048);
        }
    });
    // The channel runs in the test's own process here, so the variable is set in it before the
    // channel is made and removed afterwards, lest later tests inherit it.
    setenv("LPINDENT_DEVICE", printer.path().c_str(), 1);
    std::optional<console::FatalError> failure;
    const auto started = std::chrono::steady_clock::now();
    // The error is kept, not let through: leaving the test with slowReader still joinable would
    // terminate the whole program.
    try {
        lpindent::PrinterChannel channel(300ms);
        const std::string block(4096, 'x');
        // 32768 bytes in all. At 2048 bytes every 100 ms that is 16 rounds, about 1.6 seconds less
        // what the terminal buffers, against a patience of 300 ms. Patience counted from the start
        // of the job would run out long before the end.
        for (int i = 0; i < 8; ++i) channel.sendDocument(block);
        channel.closePrinter();
    } catch (const console::FatalError& error) {
        failure = error;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    unsetenv("LPINDENT_DEVICE");
    done = true;
    slowReader.join();
    // The message, and with it the dereference of failure, is evaluated only when the expectation
    // fails, that is, when there is an error to show.
    EXPECT_FALSE(failure.has_value()) << console::reportText(*failure, "LPINDENT");
    // Three times the patience. A faster run would pass the check above without having tested it.
    EXPECT_GT(took, 900ms) << "the printer was not slow enough to show anything";
}

TEST(DocumentStart, IsJudgedByItsFirstBytes) {
    struct Case {
        std::string start;
        // True when no bytes follow start. A beginning that could still grow into a reset, a
        // header or a refused language is left undecided while this is false, and settled when it
        // is true.
        bool whole;
        std::optional<std::size_t> resetEnd;  // nothing: more bytes are needed
        std::optional<std::string_view> refused = std::nullopt;
    };
    // 43 bytes: 9 for the exit sequence, 10 for the first line with its CR LF, 24 for the second
    // with a bare LF. Both line ends must be accepted for resetEnd to reach 43, or 45 with a reset
    // behind it.
    const std::string pjl = Uel + "@PJL JOB\r\n@PJL SET RESOLUTION=600\n";
    // resetEnd counts the leading bytes that the margin must follow, so it is 0 for plain text. A
    // lone "%" may become "%!" or "%PDF" and waits for more, while "% a comment" can be neither
    // and is settled at once. A refused language is recognised behind a header or reset too, and
    // resetEnd then still tells where it begins.
    for (const Case& c : {
             Case{"Dear reader", false, 0},
             Case{Reset + "text", false, 2},
             Case{Reset + Reset + "text", false, 4},
             Case{pjl + "text", false, pjl.size()},
             Case{pjl + Reset + "x", false, pjl.size() + 2},
             Case{Uel + Uel + "x", false, 2 * Uel.size()},
             Case{"\x1b", false, std::nullopt},       // ESC E or the exit sequence to come?
             Case{"\x1b", true, 0},                   // a lone ESC, the whole document
             Case{"\x1b%-123", false, std::nullopt},  // the exit sequence, cut
             Case{"@PJL JOB", false, std::nullopt},   // its line's end to come
             Case{"@PJL JOB", true, 8},
             Case{"@PJ", false, std::nullopt},
             Case{"@Home", false, 0},
             Case{"\x1b&l0O", false, 0},  // PCL, but no reset
             Case{"%!PS", false, 0, "PostScript"},
             Case{"%", false, std::nullopt},
             Case{"%", true, 0},
             Case{"%PDF-1.4", false, 0, "PDF"},
             Case{"% a comment", false, 0},
             Case{pjl + "%!", false, pjl.size(), "PostScript"},
             Case{Reset + "%!", false, 2, "PostScript"},
             Case{") HP-PCL XL;2;0", false, 0, "PCL XL"},
             Case{") HP", false, std::nullopt},
             Case{"", false, std::nullopt},
             Case{"", true, 0},
         }) {
        const std::optional<lpindent::DocumentStart> judged =
            lpindent::judgeDocumentStart(c.start, c.whole);
        const std::string shown = testing::PrintToString(c.start);
        // An ASSERT, because the lines below dereference both values: past this point either both
        // are present or, with the next check, the case is done.
        ASSERT_EQ(judged.has_value(), c.resetEnd.has_value()) << shown;
        if (!judged) continue;
        EXPECT_EQ(judged->resetEnd, *c.resetEnd) << shown;
        EXPECT_EQ(judged->refusedLanguage, c.refused) << shown;
    }
}

// A reset is seen wherever the stream's pieces cut it, and only a reset is.
TEST(DocumentStart, AResetIsSeenWhereverThePiecesCutIt) {
    for (const std::string& stream :
         {"text, then " + Reset + " and more", "text, then " + Uel + " and more", Reset, Uel}) {
        // Every split into three pieces, empty ones included; a stream of two bytes has six. With
        // both cuts at 1, a reset arrives as ESC, nothing, E, so an empty piece must not make the
        // watch forget the ESC.
        for (std::size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= stream.size(); ++cut2) {
                lpindent::ResetWatch watch;
                watch.feed(stream.substr(0, cut1));
                watch.feed(stream.substr(cut1, cut2 - cut1));
                watch.feed(stream.substr(cut2));
                EXPECT_TRUE(watch.seen()) << testing::PrintToString(stream) << cut1 << " " << cut2;
            }
        }
    }
    lpindent::ResetWatch watch;
    // Near misses: another command after ESC, an exit sequence that lacks its X, and a lower-case
    // e after ESC. The last E follows that e and not an ESC, so it completes nothing.
    for (const std::string piece : {"\x1b", "&a12L", "\x1b%-1234", "5", "\x1b", "e", "E"})
        watch.feed(piece);
    EXPECT_FALSE(watch.seen()) << "no reset among them";
    watch.feed("\x1b");
    watch.feed("E");
    EXPECT_TRUE(watch.seen());
    // Clearing must drop the reset already seen, so that one reset does not count again for later
    // pieces.
    watch.clear();
    watch.feed("x");
    EXPECT_FALSE(watch.seen());
}

}  // namespace
