#pragma once

#include <array>
#include <cstdint>

// The LED font: a character code (8-bit text) goes through the character table to a glyph
// number, and the glyph table gives its 16-bit segment mask. Codes 1 to 122 have entries;
// every other code, and every entry holding glyph 0, is the blank mask.

inline constexpr int kFontFirstCode = 1;
inline constexpr int kFontCharCount = 122;
inline constexpr int kFontGlyphCount = 73;

extern const std::array<std::int32_t, kFontCharCount> kFontCharGlyphs;  // codes 1..122
extern const std::array<std::uint16_t, kFontGlyphCount> kFontGlyphMasks;

// The segment mask of one character; 0 for a character without a glyph.
std::uint16_t LedCharMask(std::uint8_t code);
