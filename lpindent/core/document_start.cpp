#include "lpindent/document_start.h"

#include <array>

namespace lpindent {
namespace {

// What resets the printer: each as it starts, and whether it runs to a line's end.
struct ResetRow {
    std::string_view start;
    bool toLineEnd;
};
constexpr std::array<ResetRow, 3> Resets = {{
    {"\x1b%-12345X", false},  // Universal Exit Language: the end of any job before
    {"@PJL", true},           // a job-control line
    {"\x1b"
     "E",
     false},  // PCL's printer reset: every feature back to its default, the margin too
}};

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

}  // namespace lpindent
