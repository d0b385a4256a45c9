#pragma once

#include <array>
#include <cstdint>

// The shape of one LED cell in design units: 18 segments (14 starburst segments, a point,
// a comma and the two dots of the colon mark), once as filled polygons and once as strokes.
// The tables are scaled and rounded into integer points at each paint.

struct FloatPoint {
    float x;
    float y;
};

inline constexpr int segmentCount = 18;
inline constexpr int polygonSlots = 6;  // corners held per segment; spare ones are (0,0)
inline constexpr int polygonPointCount = segmentCount * polygonSlots;  // 108
inline constexpr int linePointCount = segmentCount * 2;                 // 36

// Segment numbers with a meaning of their own (1-based, in drawing order).
inline constexpr int segmentPoint = 15;
inline constexpr int segmentComma = 16;
inline constexpr int segmentColonUpper = 17;
inline constexpr int segmentColonLower = 18;

// The mask that stands for the colon mark rather than for a set of segments.
inline constexpr std::uint16_t colonMask = 0xFFFF;

// Bit of segment n (1..16) in a 16-bit segment mask: segment 1 is the highest bit.
constexpr std::uint16_t segmentBit(int segment)
{
    return static_cast<std::uint16_t>(0x8000u >> (segment - 1));
}

extern const std::array<FloatPoint, polygonPointCount> polygonGeometry;
extern const std::array<std::int16_t, segmentCount> polygonCornerCounts;
extern const std::array<FloatPoint, linePointCount> lineGeometry;
