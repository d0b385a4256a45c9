#include "midi/base/shorttext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CutCase {
    const char* name;
    std::string text;
    std::size_t maxChars;
    std::string kept;
};

class CutsText : public testing::TestWithParam<CutCase> {};

TEST_P(CutsText, AtACharacterBoundary)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(std::string(midi::utf8Prefix(c.text, c.maxChars)), c.kept);
}

const std::string a300(300, 'a');
const std::string stray(2000, '\x80');  // continuation bytes only: never a character's start

INSTANTIATE_TEST_SUITE_P(
    Utf8, CutsText,
    testing::Values(CutCase{"short_untouched", "Yesterday", 256, "Yesterday"},
                    CutCase{"empty", "", 256, ""},
                    CutCase{"exactly_the_cap", std::string(256, 'x'), 256, std::string(256, 'x')},
                    CutCase{"ascii", a300, 256, std::string(256, 'a')},
                    // "é" is two bytes, "€" three: the last kept character stays whole.
                    CutCase{"two_byte_at_the_edge", "ab\xC3\xA9\xC3\xA9", 3, "ab\xC3\xA9"},
                    CutCase{"three_byte_at_the_edge", "a\xE2\x82\xAC\xE2\x82\xAC", 2, "a\xE2\x82\xAC"},
                    // An emoji is four bytes (a surrogate pair in UTF-16).
                    CutCase{"emoji_at_the_edge", "ab\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 3, "ab\xF0\x9F\x8E\xB5"},
                    CutCase{"emoji_past_the_edge", "abc\xF0\x9F\x8E\xB5", 3, "abc"},
                    // Bytes of another character set stop at 4 bytes a character.
                    CutCase{"stray_bytes", stray, 256, std::string(1024, '\x80')},
                    CutCase{"latin1_bytes", std::string(300, '\xE9'), 256, std::string(256, '\xE9')}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

} // namespace
