/*
 * Unit tests for the byte-level text rules. They cover WriteEscaped's escaping of markup bytes,
 * and CleanName and CleanDescription dropping blanks and ideographic spaces and cutting to 64 kept
 * bytes. They also check which bytes IsAcceptableName and IsAcceptableDescription refuse, and
 * which first bytes PassesFirstByteTest lets through.
 */
#include <gtest/gtest.h>

#include <string>

#include "extension/html_escape.h"
#include "manager/name_rules.h"

namespace vormel {
namespace {

TEST(HtmlEscapeTest, EscapesMarkupBytesAndKeepsTheRest) {
  HtmlStream stream(16);
  // The expected output is longer than 16 bytes, so this also depends on the stream growing past
  // the size it was built with.
  WriteEscaped(stream, "a&b<c>d\"e'f\x83\x65g");
  EXPECT_EQ(std::string(stream.data(), stream.length()), "a&amp;b&lt;c&gt;d&quot;e&#39;f\x83\x65g");
}

TEST(HtmlEscapeTest, LengthBoundsTheText) {
  HtmlStream stream(16);
  // The length counts input bytes before escaping: "<a" becomes the five bytes "&lt;a".
  WriteEscaped(stream, "<ab>", 2);
  EXPECT_EQ(std::string(stream.data(), stream.length()), "&lt;a");
}

struct CleanCase {
  std::string input;
  std::string name;
  std::string description;
};

class CleanUpTest : public ::testing::TestWithParam<CleanCase> {};

// Names lose every blank, while descriptions keep inner and trailing ones ("  two  words " gives
// "two  words "); both lose each 0x81 0x40 pair.
TEST_P(CleanUpTest, DropsBlanksAndIdeographicSpaces) {
  const CleanCase& c = GetParam();
  const CleanedText name = CleanName(c.input.c_str());
  const CleanedText description = CleanDescription(c.input.c_str());
  EXPECT_EQ(std::string(name.text, name.length), c.name);
  // The cleaned name must also be NUL-terminated at its length.
  EXPECT_EQ(std::string(name.text), c.name);
  EXPECT_EQ(std::string(description.text, description.length), c.description);
}

// Six bytes over the 64-byte cut, so the second half of the input is checked to be dropped.
const std::string k70(70, 'x');

// In the last case the leading blank is dropped and not counted, so 63 'y' plus the lead byte 0x83
// fill the 64 kept bytes, and 0x65 is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanUpTest,
    ::testing::Values(CleanCase{"", "", ""}, CleanCase{"  two  words ", "twowords", "two  words "},
                      CleanCase{"\x81\x40 a\x81\x40"
                                "b\x81\x40",
                                "ab", "ab"},
                      // A lone 0x81 or 0x40 is an ordinary byte.
                      CleanCase{"\x81x\x40", "\x81x\x40", "\x81x\x40"},
                      CleanCase{k70, std::string(64, 'x'), std::string(64, 'x')},
                      // The cut counts kept bytes only and may split a two-byte character.
                      CleanCase{" " + std::string(63, 'y') + "\x83\x65",
                                std::string(63, 'y') + "\x83", std::string(63, 'y') + "\x83"}));

TEST(NameRulesTest, RefusesBytesWithAMeaningInTheFileOrTheUrl) {
  // Each refused byte is tested between two ordinary ones, and a failure prints its numeric value.
  for (char c : std::string("=[];,&%+?#\"'<>\x01\t\n\r\x1f\x7f")) {
    const char name[] = {'a', c, 'b', '\0'};
    EXPECT_FALSE(IsAcceptableName(name)) << static_cast<int>(c);
  }
  EXPECT_TRUE(IsAcceptableName("Page-1_x.y/z:!@$^*()~`{}|\\"));
  // Shift-JIS second bytes may be '[' or ']'; a lone high byte does not hide a refused one.
  EXPECT_TRUE(IsAcceptableName("\x83\x65\x83\x58\x83\x67\x81\x5b\x81\x5d"));
  // A lead byte followed by a refused byte, or 0xa0 before '[', does not form a pair, and a
  // bracket in front of a valid pair is still refused.
  EXPECT_FALSE(IsAcceptableName("\x81="));
  EXPECT_FALSE(IsAcceptableName("\x81\x7f"));
  EXPECT_FALSE(IsAcceptableName("\xa0["));
  EXPECT_FALSE(IsAcceptableName("[\x81\x5b"));
}

TEST(NameRulesTest, RefusesControlBytesInDescriptions) {
  // Descriptions accept the punctuation that names refuse; only control bytes are refused.
  EXPECT_TRUE(IsAcceptableDescription("a = [b]; c, & 'd' <e> \x83\x65"));
  for (const char* desc : {"a\nb", "a\rb", "a\tb", "\x01", "a\x7f"}) {
    EXPECT_FALSE(IsAcceptableDescription(desc)) << desc;
  }
}

TEST(NameRulesTest, FirstByteTest) {
  // An empty string, a blank or a control byte below 0x20 fails; 0x7f and high bytes pass.
  EXPECT_FALSE(PassesFirstByteTest(""));
  EXPECT_FALSE(PassesFirstByteTest(" x"));
  EXPECT_FALSE(PassesFirstByteTest("\x01x"));
  EXPECT_FALSE(PassesFirstByteTest("\x1fx"));
  EXPECT_TRUE(PassesFirstByteTest("!"));
  EXPECT_TRUE(PassesFirstByteTest("\x7f"));
  EXPECT_TRUE(PassesFirstByteTest("\x83\x65"));
}

}  // namespace
}  // namespace vormel
