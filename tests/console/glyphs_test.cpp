// Code page 437 as a person sees it on a UTF-8 terminal, and the plain-ASCII
// stand-ins elsewhere.
#include "codepage/glyphs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/harness/pty_session.h"

namespace {

using console::glyphBytes;
using console::GlyphEncoding;

// Codes 0 to 31 and 127 are read as pictures here, not as control codes: 13 is a note, 27 an
// arrow, and 0 a blank. Both the lookup and the UTF-8 bytes are compared, so a fault in the
// encoding shows apart from one in the table.
TEST(Glyphs, CodePage437SamplesAcrossTheTable) {
    struct Case {
        int code;
        char32_t shown;
    };
    for (const Case& c :
         {Case{0, U' '},        Case{1, U'\u263A'},   Case{3, U'\u2665'},   Case{8, U'\u25D8'},
          Case{13, U'\u266A'},  Case{27, U'\u2190'},  Case{31, U'\u25BC'},  Case{65, U'A'},
          Case{127, U'\u2302'}, Case{128, U'\u00C7'}, Case{130, U'\u00E9'}, Case{155, U'\u00A2'},
          Case{158, U'\u20A7'}, Case{176, U'\u2591'}, Case{201, U'\u2554'}, Case{219, U'\u2588'},
          Case{224, U'\u03B1'}, Case{227, U'\u03C0'}, Case{236, U'\u221E'}, Case{240, U'\u2261'},
          Case{251, U'\u221A'}, Case{254, U'\u25A0'}, Case{255, U'\u00A0'}}) {
        // The code is held as an int so that a failure prints its number; a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(console::unicodeForCode(static_cast<std::uint8_t>(c.code)), c.shown) << c.code;
        EXPECT_EQ(glyphBytes(static_cast<std::uint8_t>(c.code), GlyphEncoding::Utf8),
                  harness::utf8(c.shown))
            << c.code;
    }
}

TEST(Glyphs, EveryCodeHasItsOwnCharacterAndTypedCharactersComeBack) {
    std::set<char32_t> seen;
    // Starts at 1 because code 0 shows the same blank as code 32, and the second insert into the
    // set would fail.
    for (int code = 1; code < 256; ++code) {
        EXPECT_TRUE(seen.insert(console::unicodeForCode(static_cast<std::uint8_t>(code))).second)
            << code;
    }
    // The upper half must survive the trip to Unicode and back, which the distinct characters
    // checked above make possible.
    for (int code = 128; code < 256; ++code) {
        EXPECT_EQ(console::codeForUnicode(console::unicodeForCode(static_cast<std::uint8_t>(code))),
                  code);
    }
}

// Box corners become +, a double horizontal line = and a single one -, accented letters lose their
// accent (130 gives e), and a picture with no likeness gives ?.
TEST(Glyphs, PlainAsciiStandIns) {
    struct Case {
        int code;
        const char* shown;
    };
    for (const Case& c :
         {Case{201, "+"}, Case{187, "+"}, Case{205, "="}, Case{186, "|"}, Case{179, "|"},
          Case{196, "-"}, Case{178, "#"}, Case{219, "#"}, Case{130, "e"}, Case{165, "N"},
          Case{1, "?"}, Case{127, "?"}, Case{0, " "}, Case{65, "A"}}) {
        EXPECT_EQ(glyphBytes(static_cast<std::uint8_t>(c.code), GlyphEncoding::Ascii), c.shown)
            << c.code;
    }
    // One printable byte per code keeps the columns of a drawing aligned.
    for (int code = 0; code < 256; ++code) {
        const std::string_view shown =
            glyphBytes(static_cast<std::uint8_t>(code), GlyphEncoding::Ascii);
        // Stops the test here on an empty result, before shown[0] is read.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0] >= 32 && shown[0] < 127) << code;
    }
}

// LC_ALL overrides the other locale variables, so the C locale holds whatever the test run
// inherited.
TEST(Glyphs, WithoutUtf8TheQuestionScreenIsDrawnInAscii) {
    harness::TemporaryDirectory directory;
    harness::SessionOptions options;
    options.command = {UPGRADER_PATH};
    options.directory = directory.path();
    options.environment = {{"LANG", "C"}, {"LC_ALL", "C"}};
    harness::PtySession session(options);
    const std::vector<std::string> expected = harness::picture(R"(




    ++
   ++++
   |==|
   |  |  +++
   |##|   |
   +--+  =+=


         +========================================================+
         |                                                        |
         |  CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)  |
         |                                                        |
         +========================================================+
)");
    // Output may arrive in pieces, so the whole picture is compared again until it matches.
    EXPECT_TRUE(session.waitUntil([&] { return session.screen().textRows() == expected; }))
        << session.screen().dump();
    session.type("n");
    EXPECT_EQ(session.waitForExit(), (harness::ExitResult{true, 0}));
}

}  // namespace
