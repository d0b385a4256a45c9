#include "controls/led/ledfont.h"

// Glyph numbers of the codes 1 to 122, sixteen a line (the first line starts at code 1).
// Lower-case letters share the capitals' glyphs 19..44; ":" is the colon mark, glyph 72.
const std::array<std::int32_t, fontCharCount> fontCharGlyphs = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //   1.. 16
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   //  17.. 32
    0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,   //  33.. 48 "*+,-./0"
    8,  9,  10, 11, 12, 13, 14, 15, 16, 72, 0,  17, 0,  18, 0,  0,   //  49.. 64 "1".."9" ":" "<" ">"
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  //  65.. 80 "A".."P"
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 0,  45, 0,  0,  0,  0,   //  81.. 96 "Q".."Z" backslash
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  //  97..112 "a".."p"
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44,                          // 113..122 "q".."z"
};

const std::array<std::uint16_t, fontGlyphCount> fontGlyphMasks = {
    0x0000,                                          // 0 blank
    0x3B70, 0x1320, 0x0001, 0x0300, 0x0002, 0x0840,  // 1..6 "*" "+" "," "-" "." "/"
    0xCCCC, 0x1020, 0x8784, 0x870C, 0x4708,          // 7..11 "0".."4"
    0xC30C, 0xC38C, 0x8408, 0xC78C, 0xC70C,          // 12..16 "5".."9"
    0x0810, 0x2040,                                  // 17, 18 "<" ">"
    // 19..44
    0xC788, 0x952C, 0xC084, 0x942C, 0xC384, 0xC380, 0xC18C, 0x4788,  // "A".."H"
    0x9024, 0x048C, 0x4A90, 0x4084, 0x6C88, 0x6498, 0xC48C, 0xC780,  // "I".."P"
    0xC49E, 0xC790, 0xC214, 0x9020, 0x448C, 0x48C0, 0x44D8, 0x2850,  // "Q".."X"
    0x2820, 0x8844,                                                  // "Y" "Z"
    0x2010,                                          // 45 backslash
    // 46..71: the letters again, referred to by no character
    0xC788, 0x952C, 0xC084, 0x942C, 0xC384, 0xC380, 0xC18C, 0x4788,  // "A".."H"
    0x9024, 0x048C, 0x4A90, 0x4084, 0x6C88, 0x6498, 0xC48C, 0xC780,  // "I".."P"
    0xC49E, 0xC790, 0xC214, 0x9020, 0x448C, 0x48C0, 0x44D8, 0x2850,  // "Q".."X"
    0x2820, 0x8844,                                                  // "Y" "Z"
    0xFFFF,                                          // 72 colon mark
};

std::uint16_t LedCharMask(std::uint8_t code)
{
    if (code < fontFirstCode || code >= fontFirstCode + fontCharCount)
        return 0;
    const std::int32_t glyph = fontCharGlyphs[code - fontFirstCode];
    if (glyph < 0 || glyph >= fontGlyphCount)
        return 0;
    return fontGlyphMasks[glyph];
}
