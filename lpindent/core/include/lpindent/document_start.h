// What a document's first bytes say: where the printer reset it starts with
// ends, and whether it is in a language that a PCL margin means nothing to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lpindent {

// Enough of a document's start to judge it, whatever it holds: a job's PJL
// header is a few lines long.
inline constexpr std::size_t DocumentStartLimit = 64 * 1024;

struct DocumentStart {
    // The bytes of the reset at the document's start: any run of Universal Exit
    // Language sequences, PJL lines and PCL printer resets (ESC E). 0 for none.
    std::size_t resetEnd = 0;
    // The language that follows them, where it is one the margin cannot go with.
    std::optional<std::string_view> refusedLanguage;
};

// Nothing while `start` could still be the beginning of a longer reset or of a
// language's signature and more of the document is to come (`whole` false).
std::optional<DocumentStart> judgeDocumentStart(std::string_view start, bool whole);

// Whether the bytes fed so far hold a printer reset (ESC E, or a Universal Exit
// Language sequence) anywhere, one cut between two pieces included.
class ResetWatch {
public:
    void feed(std::string_view bytes);
    bool seen() const { return seen_; }
    void clear() {
        seen_ = false;
        tail_.clear();
    }

private:
    bool seen_ = false;
    std::string tail_;  // the last bytes fed, where they could start a reset
};

}  // namespace lpindent
