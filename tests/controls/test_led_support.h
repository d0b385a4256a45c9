#pragma once

// Reading LED cells back from pixels: each segment is probed at one pixel well inside its
// polygon, so a rendered cell can be compared with the mask it should show.

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "controls/led/ledgadget.h"
#include "platform/colour.h"

namespace ledtest {

inline constexpr Colour backColour = 0x00000000;   // black
inline constexpr Colour litColour = 0x000000FF;    // red
inline constexpr Colour unlitColour = 0x00FF0000;  // blue

struct Probe {
    double x;
    double y;
};

// Design-unit points inside segments 1 to 14, then the point's square, the comma's tail and
// the two colon dots.
inline constexpr Probe segmentProbes[14] = {
    {7, 2},   {2, 8},    {4.5, 8},  {7, 8},  {9.5, 8},   {12, 8},  {4.5, 14},
    {9.5, 14}, {2, 20},  {4.5, 20}, {7, 20}, {9.5, 20},  {12, 20}, {7, 26},
};
inline constexpr Probe pointProbe{14.5, 26};
inline constexpr Probe commaTailProbe{14.5, 27.5};
inline constexpr Probe colonUpperProbe{7, 11};
inline constexpr Probe colonLowerProbe{7, 17};

// 'L' lit, 'u' unlit, '.' background, '?' anything else.
inline char classify(const QImage& image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return '.';
    const QRgb pixel = image.pixel(x, y) & 0x00FFFFFF;
    if (pixel == (toQColor(litColour).rgb() & 0x00FFFFFF))
        return 'L';
    if (pixel == (toQColor(unlitColour).rgb() & 0x00FFFFFF))
        return 'u';
    if (pixel == (toQColor(backColour).rgb() & 0x00FFFFFF))
        return '.';
    return '?';
}

inline char probe(const QImage& image, int originX, int originY, int factor, Probe p)
{
    return classify(image, originX + static_cast<int>(p.x * factor),
                    originY + static_cast<int>(p.y * factor));
}

// A polygon-geometry cell at (originX, originY), scale factor SegmentSize - 1, as 14
// segment letters and a mark: ',' comma, '.' point, ' ' neither. The colon mark reads ":".
inline std::string readCell(const QImage& image, int originX, int originY, int factor)
{
    std::string cell;
    for (const Probe& p : segmentProbes)
        cell += probe(image, originX, originY, factor, p);
    const char upper = probe(image, originX, originY, factor, colonUpperProbe);
    const char lower = probe(image, originX, originY, factor, colonLowerProbe);
    if (upper == 'L' && lower == 'L' && cell[3] == '.' && cell[10] == '.')
        return cell == std::string(14, '.') ? ":" : cell + "+colon";
    const char tail = probe(image, originX, originY, factor, commaTailProbe);
    const char point = probe(image, originX, originY, factor, pointProbe);
    if (tail == 'L')
        cell += ',';
    else if (point == 'L')
        cell += '.';
    else if (point == '.' && tail == '.')
        cell += ' ';
    else
        cell += '?';
    return cell;
}

// What readCell gives for a mask; litShown/unlitShown false when that colour is the
// background's.
inline std::string cellOf(std::uint16_t mask, bool litShown = true, bool unlitShown = true)
{
    if (mask == 0xFFFF)
        return ":";
    std::string cell;
    for (int n = 1; n <= 14; ++n) {
        const bool lit = mask & (0x8000u >> (n - 1));
        cell += lit ? (litShown ? 'L' : '.') : (unlitShown ? 'u' : '.');
    }
    cell += (mask & 0x0001) ? ',' : (mask & 0x0002) ? '.' : ' ';
    return cell;
}

// A cell position where nothing is drawn over the background.
inline std::string backgroundCell()
{
    return std::string(14, '.') + ' ';
}

// All cells of one row of a polygon-geometry control.
inline std::vector<std::string> readRow(const QImage& image, const TLEDGadget& gadget, int row,
                                        int cells)
{
    const int s = gadget.SegmentSize();
    const int f = s - 1;
    std::vector<std::string> out;
    for (int i = 0; i < cells; ++i)
        out.push_back(readCell(image, s + i * 17 * f, row * 30 * f, f));
    return out;
}

inline QImage render(TLEDGadget& gadget)
{
    return gadget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace ledtest
