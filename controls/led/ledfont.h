#pragma once

#include <array>
#include <cstdint>

// The LED font: a character code (8-bit text) goes through the character table to a glyph
// number, and the glyph table gives its 16-bit segment mask. Codes 1 to 122 have entries;
// every other code, and every entry holding glyph 0, is the blank mask.

inline constexpr int fontFirstCode = 1;
inline constexpr int fontCharCount = 122;
inline constexpr int fontGlyphCount = 73;

extern const std::array<std::int32_t, fontCharCount> fontCharGlyphs;  // codes 1..122
extern const std::array<std::uint16_t, fontGlyphCount> fontGlyphMasks;

// The segment mask of one character; 0 for a character without a glyph.
std::uint16_t LedCharMask(std::uint8_t code);
