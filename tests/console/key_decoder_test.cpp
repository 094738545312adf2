// What the terminal sends for a key, and the key the tools get for it.
#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using console::KeyDecoder;
using console::KeyDecoderSettings;

std::string ext(int scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

struct DecodingCase {
    std::string name;
    std::string bytes;
    std::vector<std::string> keys;
    KeyDecoderSettings settings{};
};

std::ostream& operator<<(std::ostream& out, const DecodingCase& c) { return out << c.name; }

const KeyDecoderSettings EraseIsControlH{8, true};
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
    {"PlainCharacters", "Yn 7", {"Y", "n", " ", "7"}},
    {"EnterAndTab", "\r\t", {"\r", "\t"}},
    // Both bytes are Backspace under either erase setting: Ctrl+H acts as Backspace.
    {"DelIsBackspaceWhereEraseIsDel", "\x7f", {"\x08"}},
    {"ControlHIsBackspaceWhereEraseIsDel", "\x08", {"\x08"}},
    {"ControlHIsBackspaceWhereEraseIsControlH", "\x08", {"\x08"}, EraseIsControlH},
    {"DelIsBackspaceWhereEraseIsControlH", "\x7f", {"\x08"}, EraseIsControlH},
    {"CtrlBackspaceWhereTheTerminalTellsItApart", "\x1b[127;5u\x1b[27;5;127~", {"\x7f", "\x7f"}},
    {"NulIsCtrl2", std::string(1, '\0'), {ext(3)}},
    {"ControlCodesPassAsThemselves", "\x01\x03\x15", {"\x01", "\x03", "\x15"}},
    {"ArrowsNormalMode", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
    {"ArrowsApplicationMode", "\x1bOA\x1bOB\x1bOC\x1bOD", {ext(72), ext(80), ext(77), ext(75)}},
    {"HomeInEveryForm", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {ext(71), ext(71), ext(71), ext(71)}},
    {"EndInEveryForm", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {ext(79), ext(79), ext(79), ext(79)}},
    {"EditingKeys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
    {"F1ToF4Xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
    {"F1ToF5Rxvt", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
    {"F1ToF5LinuxConsole", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
    {"F6ToF12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {ext(64), ext(65), ext(66), ext(67), ext(68), ext(133), ext(134)}},
    {"ModifiedF1Xterm", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
    {"ModifiedF1Ss3Form", "\x1bO2P\x1bO5S", {ext(84), ext(97)}},
    {"ModifiedF5ToF10Xterm", "\x1b[15;2~\x1b[21;5~\x1b[21;3~", {ext(88), ext(103), ext(113)}},
    {"ModifiedF11F12Xterm", "\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~",
     {ext(135), ext(136), ext(137), ext(138), ext(139), ext(140)}},
    {"CtrlWinsOverShiftAndAlt", "\x1b[1;6P\x1b[1;8P", {ext(94), ext(94)}},
    {"ShiftFunctionKeysRxvtAndLinux", "\x1b[25~\x1b[26~\x1b[28~\x1b[34~",
     {ext(86), ext(87), ext(88), ext(93)}},
    {"RxvtModifierSuffixes", "\x1b[11^\x1b[23$\x1b[24^\x1b[13@", {ext(94), ext(135), ext(138), ext(96)}},
    {"ShiftTab", "\x1b[Z", {ext(15)}},
    {"CtrlCursorKeysXterm", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~",
     {ext(115), ext(116), ext(117), ext(118), ext(119), ext(132)}},
    {"CtrlCursorKeysRxvt", "\x1bOd\x1bOc\x1b[8^\x1b[6^\x1b[7^\x1b[5^",
     {ext(115), ext(116), ext(117), ext(118), ext(119), ext(132)}},
    {"ShiftedArrowIsTheArrow", "\x1b[1;2D", {ext(75)}},
    {"AltLetters", "\x1bq\x1bP\x1b" "a\x1bL\x1bz\x1bm", {ext(16), ext(25), ext(30), ext(38), ext(44), ext(50)}},
    {"AltDigits", "\x1b" "1\x1b" "0\x1b=", {ext(120), ext(129), ext(131)}},
    {"EscapeThenEscapeSequence", "\x1b\x1b[A", {"\x1b", ext(72)}},
    {"KeyAfterASequence", "\x1b[Ay", {ext(72), "y"}},
    {"UnknownSequencesAreSwallowedWhole", "\x1b[99~x\x1b[?1;2cy\x1b[200~z\x1b[1;5u!",
     {"x", "y", "z", "!"}},
    {"UnknownAltCharacterIsSwallowed", "\x1b]a", {"a"}},
    {"Utf8LettersBecomeCodePage437", "\xc3\xa9\xc3\x91\xe2\x96\x91", {"\x82", "\xa5", "\xb0"}},
    {"Utf8OutsideTheCodePageIsDropped", "\xe2\x82\xac" "a", {"a"}},
    {"BrokenUtf8IsDropped", "\xc3" "a\xff" "b", {"a", "b"}},
    {"HighBytesPassWithoutUtf8", "\xe9", {"\xe9"}, NotUtf8},
    {"TheTerminalsOwnKeysWinOverTheTable", "\x1b" "A\x1b[99z\x1bxy\x1b[1;9D",
     {ext(72), ext(75), ext(63), ext(115)}, OwnKeys},
    {"TheTableStillCounts", "\x1b[A\x1bx\x1b[99~z", {ext(72), ext(45), "z"}, OwnKeys},
};
// clang-format on

std::vector<std::string> decodeAll(KeyDecoder& decoder) {
    std::vector<std::string> keys;
    while (auto key = decoder.next()) keys.push_back(*key);
    return keys;
}

class KeyDecoding : public testing::TestWithParam<DecodingCase> {};

TEST_P(KeyDecoding, GivesTheKeysOfTheBytes) {
    const DecodingCase& c = GetParam();
    KeyDecoder decoder(c.settings);
    decoder.feed(c.bytes);
    EXPECT_EQ(decodeAll(decoder), c.keys);
    EXPECT_FALSE(decoder.waitingForMore());
}

TEST_P(KeyDecoding, GivesTheSameKeysWhenTheBytesComeOneByOne) {
    const DecodingCase& c = GetParam();
    KeyDecoder decoder(c.settings);
    std::vector<std::string> keys;
    for (char byte : c.bytes) {
        decoder.feed(std::string(1, byte));
        for (const std::string& key : decodeAll(decoder)) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyDecoding, testing::ValuesIn(DecodingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(KeyDecoderWaiting, ALoneEscapeIsTheEscKeyOnceNothingFollows) {
    KeyDecoder decoder({});
    decoder.feed("\x1b");
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_TRUE(decoder.waitingForMore());
    decoder.giveUpWaiting();
    EXPECT_EQ(decoder.next(), "\x1b");
    EXPECT_EQ(decoder.next(), std::nullopt);
}

TEST(KeyDecoderWaiting, ASequenceSplitAcrossReadsIsOneKey) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[1;");
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_TRUE(decoder.waitingForMore());
    decoder.feed("5D");
    EXPECT_EQ(decoder.next(), ext(115));
}

TEST(KeyDecoderWaiting, AnUnfinishedSequenceThatTimesOutLeavesNothing) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[1");
    decoder.giveUpWaiting();
    EXPECT_EQ(decoder.next(), std::nullopt);
    decoder.feed("A");
    EXPECT_EQ(decoder.next(), "A");
}

TEST(KeyDecoderWaiting, AnOverlongSequenceIsDropped) {
    KeyDecoder decoder({});
    decoder.feed("\x1b[" + std::string(40, '1') + "~k");
    EXPECT_EQ(decodeAll(decoder), std::vector<std::string>{"k"});
}

}  // namespace
