#pragma once

#include <QColor>
#include <cstdint>

// A colour as the window layouts store it: $00BBGGRR, red in the low byte. Negative
// values name system colours, which resolve through the application palette when drawn.
using Colour = std::int32_t;

inline constexpr Colour clBlack = 0x00000000;
inline constexpr Colour clLime = 0x0000FF00;
inline constexpr Colour clGreen = 0x00008000;
inline constexpr Colour clYellow = 0x0000FFFF;
inline constexpr Colour clNavy = 0x00800000;
inline constexpr Colour clWhite = 0x00FFFFFF;

inline constexpr Colour clWindow = static_cast<Colour>(0x80000005u);
inline constexpr Colour clBtnFace = static_cast<Colour>(0x8000000Fu);
inline constexpr Colour clBtnShadow = static_cast<Colour>(0x80000010u);
inline constexpr Colour clGrayText = static_cast<Colour>(0x80000011u);
inline constexpr Colour clBtnHighlight = static_cast<Colour>(0x80000014u);

// The plain $00BBGGRR value of a colour; system colours are looked up in the palette.
Colour ColorToRGB(Colour colour);

// The colour as Qt draws it (system colours resolved).
QColor toQColor(Colour colour);

// The $00BBGGRR value of a Qt colour (alpha dropped).
Colour fromQColor(const QColor& colour);
