// The LED font over all 256 character codes, written as each character's lit segments.

#include <gtest/gtest.h>

#include <cctype>
#include <initializer_list>

#include "controls/led/ledfont.h"

namespace {

// Each glyph is given twice, as segment numbers and as a mask, so that a slip in one shows up
// against the other before either is held against the font.
struct Glyph {
    char character;
    std::initializer_list<int> segments;  // 1..16, or empty with colon set
    std::uint16_t mask;                   // the same, as a mask
};

// Segment n is bit 0x8000 >> (n - 1): for '1', segments 4 and 11 give 0x1000 | 0x0020 = 0x1020. A
// character missing from the table is expected to be blank, apart from ':' and the lower-case
// letters, which the test below fills in itself.
const Glyph glyphs[] = {
    {'*', {3, 4, 5, 7, 8, 10, 11, 12}, 0x3B70}, {'+', {4, 7, 8, 11}, 0x1320},
    {',', {16}, 0x0001},                        {'-', {7, 8}, 0x0300},
    {'.', {15}, 0x0002},                        {'/', {5, 10}, 0x0840},
    {'0', {1, 2, 5, 6, 9, 10, 13, 14}, 0xCCCC}, {'1', {4, 11}, 0x1020},
    {'2', {1, 6, 7, 8, 9, 14}, 0x8784},         {'3', {1, 6, 7, 8, 13, 14}, 0x870C},
    {'4', {2, 6, 7, 8, 13}, 0x4708},            {'5', {1, 2, 7, 8, 13, 14}, 0xC30C},
    {'6', {1, 2, 7, 8, 9, 13, 14}, 0xC38C},     {'7', {1, 6, 13}, 0x8408},
    {'8', {1, 2, 6, 7, 8, 9, 13, 14}, 0xC78C},  {'9', {1, 2, 6, 7, 8, 13, 14}, 0xC70C},
    {'<', {5, 12}, 0x0810},                     {'>', {3, 10}, 0x2040},
    {'A', {1, 2, 6, 7, 8, 9, 13}, 0xC788},      {'B', {1, 4, 6, 8, 11, 13, 14}, 0x952C},
    {'C', {1, 2, 9, 14}, 0xC084},               {'D', {1, 4, 6, 11, 13, 14}, 0x942C},
    {'E', {1, 2, 7, 8, 9, 14}, 0xC384},         {'F', {1, 2, 7, 8, 9}, 0xC380},
    {'G', {1, 2, 8, 9, 13, 14}, 0xC18C},        {'H', {2, 6, 7, 8, 9, 13}, 0x4788},
    {'I', {1, 4, 11, 14}, 0x9024},              {'J', {6, 9, 13, 14}, 0x048C},
    {'K', {2, 5, 7, 9, 12}, 0x4A90},            {'L', {2, 9, 14}, 0x4084},
    {'M', {2, 3, 5, 6, 9, 13}, 0x6C88},         {'N', {2, 3, 6, 9, 12, 13}, 0x6498},
    {'O', {1, 2, 6, 9, 13, 14}, 0xC48C},        {'P', {1, 2, 6, 7, 8, 9}, 0xC780},
    {'Q', {1, 2, 6, 9, 12, 13, 14, 15}, 0xC49E}, {'R', {1, 2, 6, 7, 8, 9, 12}, 0xC790},
    {'S', {1, 2, 7, 12, 14}, 0xC214},           {'T', {1, 4, 11}, 0x9020},
    {'U', {2, 6, 9, 13, 14}, 0x448C},           {'V', {2, 5, 9, 10}, 0x48C0},
    {'W', {2, 6, 9, 10, 12, 13}, 0x44D8},       {'X', {3, 5, 10, 12}, 0x2850},
    {'Y', {3, 5, 11}, 0x2820},                  {'Z', {1, 5, 10, 14}, 0x8844},
    {'\\', {3, 12}, 0x2010},
};

// Segment numbers must lie in 1 to 16: 17 would shift the bit out and add nothing, and 0 would
// shift by a negative count, which is undefined.
std::uint16_t maskOfSegments(std::initializer_list<int> segments)
{
    std::uint16_t mask = 0;
    for (int n : segments)
        mask |= static_cast<std::uint16_t>(0x8000u >> (n - 1));
    return mask;
}

TEST(LedFont, EveryCodeGivesItsGlyphOrTheBlankMask)
{
    std::uint16_t expected[256] = {};
    for (const Glyph& g : glyphs) {
        // Ends the test at a row that contradicts itself, so that a typing slip in the table is
        // not reported as a difference in the font.
        ASSERT_EQ(maskOfSegments(g.segments), g.mask) << "segments of '" << g.character << "'";
        // The cast keeps the index from going negative where char is signed.
        expected[static_cast<unsigned char>(g.character)] = g.mask;
        // Lower-case letters share the capitals' glyphs.
        if (std::isupper(static_cast<unsigned char>(g.character)))
            expected[std::tolower(static_cast<unsigned char>(g.character))] = g.mask;
    }
    expected[static_cast<unsigned char>(':')] = 0xFFFF;  // the colon mark

    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(LedCharMask(static_cast<std::uint8_t>(code)), expected[code])
            << "code " << code;
}

TEST(LedFont, GlyphTableRepeatsTheLettersAndEndsWithTheColonMark)
{
    EXPECT_EQ(fontGlyphMasks[0], 0x0000);
    // Compares entries 46 to 71 with 19 to 44; entry 45, between the two runs, has the mask of the
    // backslash.
    for (int letter = 0; letter < 26; ++letter)
        EXPECT_EQ(fontGlyphMasks[46 + letter], fontGlyphMasks[19 + letter]) << letter;
    EXPECT_EQ(fontGlyphMasks[45], 0x2010);
    EXPECT_EQ(fontGlyphMasks[72], 0xFFFF);
    for (std::int32_t glyph : fontCharGlyphs)
        EXPECT_TRUE((glyph >= 0 && glyph <= 45) || glyph == 72) << glyph;  // 46..71 unused
}

} // namespace
