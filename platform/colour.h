#pragma once

#include <QColor>
#include <cstdint>

// A colour as the window layouts store it: $00BBGGRR, red in the low byte. Negative
// values name system colours, which resolve through the application palette when drawn.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clLime = 0x0000FF00;
inline constexpr TColor clGreen = 0x00008000;
inline constexpr TColor clYellow = 0x0000FFFF;
inline constexpr TColor clNavy = 0x00800000;
inline constexpr TColor clWhite = 0x00FFFFFF;

inline constexpr TColor clWindow = static_cast<TColor>(0x80000005u);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010u);
inline constexpr TColor clGrayText = static_cast<TColor>(0x80000011u);
inline constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014u);

// The plain $00BBGGRR value of a colour; system colours are looked up in the palette.
TColor ColorToRGB(TColor colour);

// The colour as Qt draws it (system colours resolved).
QColor toQColor(TColor colour);

// The $00BBGGRR value of a Qt colour (alpha dropped).
TColor fromQColor(const QColor& colour);
