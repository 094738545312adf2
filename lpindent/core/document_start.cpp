#include "lpindent/document_start.h"

#include <algorithm>
#include <array>

namespace lpindent {
namespace {

// What resets the printer: each as it starts, whether it runs to a line's end,
// and whether it resets wherever it stands in a job (a job-control line counts
// only after an exit sequence).
struct ResetRow {
    std::string_view start;
    bool toLineEnd;
    bool anywhere;
};
constexpr std::array<ResetRow, 3> Resets = {{
    {"\x1b%-12345X", false, true},  // Universal Exit Language: the end of any job before
    {"@PJL", true, false},          // a job-control line
    {"\x1b"
     "E",
     false, true},  // PCL's printer reset: every feature back to its default, the margin too
}};

constexpr std::size_t LongestStreamReset = [] {
    std::size_t longest = 0;
    for (const ResetRow& row : Resets) {
        if (row.anywhere) longest = std::max(longest, row.start.size());
    }
    return longest;
}();

bool holdsStreamReset(std::string_view text) {
    for (std::size_t at = text.find('\x1b'); at != std::string_view::npos;
         at = text.find('\x1b', at + 1)) {
        for (const ResetRow& row : Resets) {
            if (row.anywhere && text.substr(at).starts_with(row.start)) return true;
        }
    }
    return false;
}

// Languages that are not PCL nor text, by the signature they start with.
struct LanguageRow {
    std::string_view signature;
    std::string_view language;
};
constexpr std::array<LanguageRow, 3> RefusedLanguages = {{
    {"%!", "PostScript"},
    {"%PDF", "PDF"},
    {") HP-PCL XL", "PCL XL"},
}};

// Whether `rest` could still grow into `pattern`.
bool mayBecome(std::string_view rest, std::string_view pattern) {
    return rest.size() < pattern.size() && pattern.starts_with(rest);
}

}  // namespace

std::optional<DocumentStart> judgeDocumentStart(std::string_view start, bool whole) {
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = start.substr(at);
        const ResetRow* found = nullptr;
        for (const ResetRow& row : Resets) {
            if (rest.starts_with(row.start)) found = &row;
            if (!whole && mayBecome(rest, row.start)) return std::nullopt;
        }
        if (found == nullptr) break;
        std::size_t end = found->start.size();
        if (found->toLineEnd) {
            end = rest.find('\n');
            if (end == std::string_view::npos) {
                if (!whole) return std::nullopt;
                end = rest.size() - 1;
            }
            ++end;
        }
        at += end;
    }
    DocumentStart judged{at, std::nullopt};
    const std::string_view rest = start.substr(at);
    for (const LanguageRow& row : RefusedLanguages) {
        if (!whole && mayBecome(rest, row.signature)) return std::nullopt;
        if (rest.starts_with(row.signature)) judged.refusedLanguage = row.language;
    }
    return judged;
}

void ResetWatch::feed(std::string_view bytes) {
    if (seen_ || bytes.empty()) return;
    // Where a reset may have been cut between the last piece and this one: the
    // last piece's tail, then this one's start.
    std::string joined = tail_;
    joined.append(bytes.substr(0, std::min(bytes.size(), LongestStreamReset)));
    seen_ = holdsStreamReset(joined) || holdsStreamReset(bytes);
    // Enough of the end to hold all of a reset but its last byte.
    constexpr std::size_t keep = LongestStreamReset - 1;
    if (bytes.size() >= keep) {
        tail_.assign(bytes.substr(bytes.size() - keep));
    } else {
        tail_.append(bytes);
        if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
}

}  // namespace lpindent
