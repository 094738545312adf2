// Any keys into the line editor, then the parser on the line: the line never
// passes 255 characters, the cursor stays on it, and a value is part of the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "margin/line_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    margin::LineEditor editor;
    for (std::size_t at = 0; at < size; ++at) {
        std::string key(1, static_cast<char>(data[at]));
        if (data[at] == 0 && at + 1 < size)
            key += static_cast<char>(data[++at]);  // code 0 and a scan code
        // Many characters at once, so that the limit of the line is reached.
        const int repeat = data[at] == 'R' ? 100 : 1;
        for (int n = 0; n < repeat; ++n) {
            if (editor.press(key) == margin::LineEditor::Outcome::Done) break;
        }
        if (editor.line().size() > margin::LongestLine || editor.cursor() > editor.line().size()) {
            __builtin_trap();
        }
    }
    const std::optional<std::string> value = margin::parseAnswer(editor.line());
    if (value &&
        (value->size() > editor.line().size() || editor.line().find(*value) == std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
