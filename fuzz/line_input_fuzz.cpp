// Any keys into the line editor, then the parser on the line: the line never
// passes 255 characters, the cursor stays on it, and a value is part of the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lpindent/line_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lpindent::LineEditor editor;
    for (std::size_t at = 0; at < size; ++at) {
        console::Key key = console::Key::typed(data[at]);
        if (data[at] == 0 && at + 2 < size) {  // code 0, then a named key and its modifier
            key = console::Key::named(
                static_cast<console::KeyName>(data[at + 1] % (int(console::KeyName::ShiftTab) + 1)),
                static_cast<console::KeyModifier>(data[at + 2] % 4));
            at += 2;
        }
        // Many characters at once, so that the limit of the line is reached.
        const int repeat = data[at] == 'R' ? 100 : 1;
        for (int n = 0; n < repeat; ++n) {
            if (editor.press(key) == lpindent::LineEditor::Effect::Done) break;
        }
        if (editor.line().size() > lpindent::LongestLine ||
            editor.cursor() > editor.line().size()) {
            __builtin_trap();
        }
    }
    const std::optional<std::string> value = lpindent::parseAnswer(editor.line());
    if (value &&
        (value->size() > editor.line().size() || editor.line().find(*value) == std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
