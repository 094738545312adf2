// What the terminal sends for a key, and the key the tools get for it.
#include "keys/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using console::Key;
using console::KeyDecoder;
using console::KeyDecoderSettings;
using console::KeyModifier;
using console::KeyName;
using enum console::KeyName;

// Takes an unsigned char so that codes above 127 stay positive: 0xe9 is 233, not a negative
// number.
Key ch(unsigned char code) { return Key::typed(code); }
Key key(KeyName name, KeyModifier modifier = KeyModifier::None) {
    return Key::named(name, modifier);
}
Key shift(KeyName name) { return key(name, KeyModifier::Shift); }
Key ctrl(KeyName name) { return key(name, KeyModifier::Ctrl); }
Key alt(KeyName name) { return key(name, KeyModifier::Alt); }
// The argument's type picks the overload: alt('q') is a typed character, alt(F1) a named key. The
// cast keeps a high char from turning negative.
Key alt(char c) { return Key::typed(static_cast<unsigned char>(c), KeyModifier::Alt); }

// One row of the table: the bytes sent and the exact keys expected, in order. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct DecodingCase {
    std::string name;
    std::string bytes;
    std::vector<Key> keys;
    // Rows that leave this out run with the decoder's defaults, under which the UTF-8 rows expect
    // multibyte letters to be decoded.
    KeyDecoderSettings settings{};
};

// Lets a failure show the row's name instead of a dump of its fields.
std::ostream& operator<<(std::ostream& out, const DecodingCase& c) { return out << c.name; }

// The first value is the terminal's erase character, 8 for Ctrl+H or 127 for DEL; the second says
// whether input is UTF-8.
const KeyDecoderSettings EraseIsControlH{8, true};
// With UTF-8 on, 0xe9 would be the lead byte of a three-byte character; here it must come out at
// once as a key of its own.
const KeyDecoderSettings NotUtf8{127, false};
// Keys from a terminal's own entry: a vt52-like Up, a Left of no known form,
// and an F5 that starts like Alt+X.
const KeyDecoderSettings OwnKeys{
    127,
    true,
    {{"\x1b"
      "A",
      console::KeyName::Up},
     {"\x1b[99z", console::KeyName::Left},
     {"\x1bxy", console::KeyName::F5},
     {"\x1b[1;9D", console::KeyName::Left, console::KeyModifier::Ctrl}}};

// clang-format off
const std::vector<DecodingCase> DecodingCases = {
    {"PlainCharacters", "Yn 7", {ch('Y'), ch('n'), ch(' '), ch('7')}},
    {"EnterAndTab", "\r\t", {ch('\r'), ch('\t')}},
    // Both bytes are Backspace under either erase setting: Ctrl+H acts as Backspace.
    {"DelIsBackspaceWhereEraseIsDel", "\x7f", {ch(8)}},
    {"ControlHIsBackspaceWhereEraseIsDel", "\x08", {ch(8)}},
    {"ControlHIsBackspaceWhereEraseIsControlH", "\x08", {ch(8)}, EraseIsControlH},
    {"DelIsBackspaceWhereEraseIsControlH", "\x7f", {ch(8)}, EraseIsControlH},
    {"CtrlBackspaceWhereTheTerminalTellsItApart", "\x1b[127;5u\x1b[27;5;127~", {ch(0x7f), ch(0x7f)}},
    {"NulIsCtrl2", std::string(1, '\0'), {Key::typed('2', KeyModifier::Ctrl)}},
    {"ControlCodesPassAsThemselves", "\x01\x03\x15", {ch(1), ch(3), ch(0x15)}},
    {"ArrowsNormalMode", "\x1b[A\x1b[B\x1b[C\x1b[D", {key(Up), key(Down), key(Right), key(Left)}},
    {"ArrowsApplicationMode", "\x1bOA\x1bOB\x1bOC\x1bOD", {key(Up), key(Down), key(Right), key(Left)}},
    {"HomeInEveryForm", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {key(Home), key(Home), key(Home), key(Home)}},
    {"EndInEveryForm", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {key(End), key(End), key(End), key(End)}},
    {"EditingKeys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {key(Insert), key(Delete), key(PageUp), key(PageDown)}},
    {"F1ToF4Xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {key(F1), key(F2), key(F3), key(F4)}},
    {"F1ToF5Rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {key(F1), key(F2), key(F3), key(F4), key(F5)}},
    {"F1ToF5LinuxConsole", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {key(F1), key(F2), key(F3), key(F4), key(F5)}},
    {"F6ToF12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {key(F6), key(F7), key(F8), key(F9), key(F10), key(F11), key(F12)}},
    {"ModifiedF1Xterm", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {shift(F1), ctrl(F1), alt(F1)}},
    {"ModifiedF1Ss3Form", "\x1bO2P\x1bO5S", {shift(F1), ctrl(F4)}},
    {"ModifiedF5ToF10Xterm", "\x1b[15;2~\x1b[21;5~\x1b[21;3~", {shift(F5), ctrl(F10), alt(F10)}},
    {"ModifiedF11F12Xterm", "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~",
     {shift(F11), shift(F12), ctrl(F11), ctrl(F12), alt(F11), alt(F12)}},
    {"CtrlWinsOverShiftAndAlt", "\x1b[1;6P\x1b[1;8P", {ctrl(F1), ctrl(F1)}},
    {"ShiftFunctionKeysRxvtAndLinux", "\x1b[25~\x1b[26~\x1b[28~\x1b[34~",
     {shift(F3), shift(F4), shift(F5), shift(F10)}},
    {"RxvtModifierSuffixes", "\x1b[11^\x1b[23$\x1b[24^\x1b[13@", {ctrl(F1), shift(F11), ctrl(F12), ctrl(F3)}},
    {"ShiftTab", "\x1b[Z", {key(ShiftTab)}},
    {"CtrlCursorKeysXterm", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~",
     {ctrl(Left), ctrl(Right), ctrl(End), ctrl(PageDown), ctrl(Home), ctrl(PageUp)}},
    {"CtrlCursorKeysRxvt", "\x1bOd\x1bOc\x1b[8^\x1b[6^\x1b[7^\x1b[5^",
     {ctrl(Left), ctrl(Right), ctrl(End), ctrl(PageDown), ctrl(Home), ctrl(PageUp)}},
    {"ShiftedArrowKeepsItsShift", "\x1b[1;2D", {shift(Left)}},
    {"AltLetters", "\x1bq\x1bP\x1b" "a\x1bL\x1bz\x1bm", {alt('q'), alt('P'), alt('a'), alt('L'), alt('z'), alt('m')}},
    {"AltDigits", "\x1b" "1\x1b" "0\x1b=", {alt('1'), alt('0'), alt('=')}},
    {"EscapeThenEscapeSequence", "\x1b\x1b[A", {ch(0x1b), key(Up)}},
    {"KeyAfterASequence", "\x1b[Ay", {key(Up), ch('y')}},
    {"UnknownSequencesAreSwallowedWhole", "\x1b[99~x\x1b[?1;2cy\x1b[200~z\x1b[1;5u!",
     {ch('x'), ch('y'), ch('z'), ch('!')}},
    {"UnknownAltCharacterIsSwallowed", "\x1b]a", {ch('a')}},
    {"Utf8LettersBecomeCodePage437", "\xc3\xa9\xc3\x91\xe2\x96\x91", {ch(0x82), ch(0xa5), ch(0xb0)}},
    {"Utf8OutsideTheCodePageIsDropped", "\xe2\x82\xac" "a", {ch('a')}},
    {"BrokenUtf8IsDropped", "\xc3" "a\xff" "b", {ch('a'), ch('b')}},
    {"HighBytesPassWithoutUtf8", "\xe9", {ch(0xe9)}, NotUtf8},
    {"TheTerminalsOwnKeysWinOverTheTable", "\x1b" "A\x1b[99z\x1bxy\x1b[1;9D",
     {key(Up), key(Left), key(F5), ctrl(Left)}, OwnKeys},
    {"TheTableStillCounts", "\x1b[A\x1bx\x1b[99~z", {key(Up), alt('x'), ch('z')}, OwnKeys},
};
// clang-format on

std::vector<Key> decodeAll(KeyDecoder& decoder) {
    // next() gives nothing both when the input is used up and when a sequence is still incomplete,
    // so the loop ends in either case and any unfinished bytes stay in the decoder for the next
    // feed.
    std::vector<Key> keys;
    while (auto key = decoder.next()) keys.push_back(*key);
    return keys;
}

// Every row of the table runs through both tests below, once fed whole and once byte by byte.
class KeyDecoding : public testing::TestWithParam<DecodingCase> {};

TEST_P(KeyDecoding, GivesTheKeysOfTheBytes) {
    const DecodingCase& c = GetParam();
    KeyDecoder decoder(c.settings);
    decoder.feed(c.bytes);
    EXPECT_EQ(decodeAll(decoder), c.keys);
    // The right keys alone are not enough: a tail still held back would join the next input and
    // spoil its first key.
    EXPECT_FALSE(decoder.waitingForMore());
}

// Guards against deciding too early. With OwnKeys, "\x1bxy" must give nothing after ESC and x,
// although that is already Alt+X, because y may follow and make it F5. In "\x1bx\x1b[99~" the
// second ESC rules F5 out, and Alt+X comes out then.
TEST_P(KeyDecoding, GivesTheSameKeysWhenTheBytesComeOneByOne) {
    const DecodingCase& c = GetParam();
    KeyDecoder decoder(c.settings);
    std::vector<Key> keys;
    for (char byte : c.bytes) {
        // The explicit length of 1 carries a zero byte through, which the NulIsCtrl2 row needs; a
        // C string would end there.
        decoder.feed(std::string(1, byte));
        // Draining after each byte is what brings out a key given too soon; draining once at the
        // end would hide it.
        for (const Key& decoded : decodeAll(decoder)) keys.push_back(decoded);
    }
    EXPECT_EQ(keys, c.keys);
}

// The table is a constant defined earlier in this same file, so it is already built when ValuesIn
// copies it.
INSTANTIATE_TEST_SUITE_P(Cases, KeyDecoding, testing::ValuesIn(DecodingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// ESC is both a key and the start of longer sequences, so the bytes alone can't settle it. The
// test calls giveUpWaiting() itself in place of a timeout, which keeps it free of sleeps.
TEST(KeyDecoderWaiting, ALoneEscapeIsTheEscKeyOnceNothingFollows) {
    KeyDecoder decoder({});
    decoder.feed("\x1b");
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_TRUE(decoder.waitingForMore());
    decoder.giveUpWaiting();
    EXPECT_EQ(decoder.next(), ch(0x1b));
    // The escape must be handed out once and then be gone, not stay behind as the start of a
    // sequence.
    EXPECT_EQ(decoder.next(), std::nullopt);
}

// The cut falls inside the parameters, after "1;". The decoder has to keep what it read, so that
// "5D" completes Ctrl+Left (modifier 5 is Ctrl) and doesn't arrive as the typed characters 5 and
// D.
TEST(KeyDecoderWaiting, ASequenceSplitAcrossReadsIsOneKey) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[1;");
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_TRUE(decoder.waitingForMore());
    decoder.feed("5D");
    EXPECT_EQ(decoder.next(), ctrl(Left));
}

// Unlike a lone ESC, a sequence that got further is thrown away whole: neither Esc nor the
// characters [ and 1 come out as keys.
TEST(KeyDecoderWaiting, AnUnfinishedSequenceThatTimesOutLeavesNothing) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[1");
    // Called without a next() in between, so giving up must also work on bytes nobody has tried to
    // read yet.
    decoder.giveUpWaiting();
    EXPECT_EQ(decoder.next(), std::nullopt);
    // If "\x1b[1" were still held, this A would be taken as its final byte and not as a typed
    // letter.
    decoder.feed("A");
    EXPECT_EQ(decoder.next(), ch('A'));
}

// Forty digits are far more than a real key sends. Dropping the sequence must cover its tail as
// well: leftover digits or the closing ~ would otherwise show up as typed characters before k.
TEST(KeyDecoderWaiting, AnOverlongSequenceIsDropped) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[" + std::string(40, '1') + "~k");
    EXPECT_EQ(decodeAll(decoder), std::vector<Key>{ch('k')});
}

}  // namespace
