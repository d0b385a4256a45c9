// Draws the main window's pictures into a folder (resources/ in the source tree):
//   xopen.bmp ... xexit.bmp  the eight button strips: 70 x 25, 8 bits per pixel with a
//                            256-entry palette, uncompressed, bottom-up (2878 bytes each);
//                            image 1 (left) the symbol filled in its colour, image 2 (right)
//                            its cyan outline on black
//   badge.bmp                the General MIDI badge, 60 x 43, 16 colours
//   icon.bmp, icon.png       the window icon, 32 x 32, 16 colours (the PNG for desktop menus)
//
//   gen_pictures OUTDIR
//
// With --icons it writes the desktop's icons instead, the window icon's design drawn at
// each size of the icon theme (the build does this; they are installed, not kept here):
//   hicolor/NxN/apps/tonvik.png  for N = 16, 22, 32, 48, 64, 128, 256
//   hicolor/scalable/apps/tonvik.svg
//
//   gen_pictures --icons OUTDIR
//
// Shapes are described in continuous coordinates and sampled at pixel centres, so the
// output is the same on every machine and every run.
#include <QDir>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

// --- raster helpers ---------------------------------------------------------------------

struct Mask {
    int width = 0;
    int height = 0;
    std::vector<bool> bits;

    Mask(int w, int h) : width(w), height(h), bits(static_cast<size_t>(w * h), false) {}
    bool at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && bits[static_cast<size_t>(y * width + x)];
    }
    void set(int x, int y, bool on = true)
    {
        if (x >= 0 && y >= 0 && x < width && y < height)
            bits[static_cast<size_t>(y * width + x)] = on;
    }
    // Adds every pixel whose centre satisfies the predicate.
    void add(const std::function<bool(double, double)>& inside)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inside(x + 0.5, y + 0.5))
                    set(x, y);
    }
    void remove(const std::function<bool(double, double)>& inside)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (inside(x + 0.5, y + 0.5))
                    set(x, y, false);
    }
    // The shape's own boundary: set pixels with a 4-neighbour that is not set.
    Mask outline() const
    {
        Mask out(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) && (!at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1)))
                    out.set(x, y);
        return out;
    }
};

struct Point {
    double x;
    double y;
};

std::function<bool(double, double)> polygon(std::vector<Point> pts)
{
    return [pts = std::move(pts)](double x, double y) {
        bool inside = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const Point& a = pts[i];
            const Point& b = pts[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
        }
        return inside;
    };
}

// The pixels whose centres lie in [x0, x1) x [y0, y1).
std::function<bool(double, double)> rect(double x0, double y0, double x1, double y1)
{
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

std::function<bool(double, double)> disc(double cx, double cy, double r)
{
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// A line from a to b, halfWidth either side of it.
std::function<bool(double, double)> thickLine(Point a, Point b, double halfWidth)
{
    return [=](double x, double y) {
        const double dx = b.x - a.x;
        const double dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        double t = ((x - a.x) * dx + (y - a.y) * dy) / len2;
        t = std::clamp(t, 0.0, 1.0);
        const double px = a.x + t * dx - x;
        const double py = a.y + t * dy - y;
        return px * px + py * py <= halfWidth * halfWidth;
    };
}

// An arc of a ring around (cx, cy) opening to the right, within maxDegrees of the axis.
std::function<bool(double, double)> arc(double cx, double cy, double r, double halfWidth,
                                        double maxDegrees)
{
    return [=](double x, double y) {
        const double d = std::hypot(x - cx, y - cy);
        const double angle = std::atan2(y - cy, x - cx) * 180.0 / 3.14159265358979;
        return std::abs(d - r) <= halfWidth && std::abs(angle) <= maxDegrees;
    };
}

// A small upper-case font for the lettering: rows of '#' and '.', five rows a glyph.
const std::vector<std::string>& glyphFor(char c)
{
    static const std::vector<std::pair<char, std::vector<std::string>>> font = {
        {'A', {".#.", "#.#", "###", "#.#", "#.#"}},
        {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
        {'E', {"###", "#..", "##.", "#..", "###"}},
        {'G', {".##", "#..", "#.#", "#.#", ".##"}},
        {'I', {"###", ".#.", ".#.", ".#.", "###"}},
        {'L', {"#..", "#..", "#..", "#..", "###"}},
        {'M', {"#...#", "##.##", "#.#.#", "#...#", "#...#"}},
        {'N', {"#..#", "##.#", "#.##", "#..#", "#..#"}},
        {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
        {'T', {"###", ".#.", ".#.", ".#.", ".#."}},
        {'X', {"#.#", "#.#", ".#.", "#.#", "#.#"}},
    };
    for (const auto& [ch, rows] : font)
        if (ch == c)
            return rows;
    static const std::vector<std::string> blank = {"", "", "", "", ""};
    return blank;
}

int textWidth(const std::string& text, int scale)
{
    int w = 0;
    for (char c : text)
        w += (static_cast<int>(glyphFor(c)[0].size()) + 1) * scale;
    return w - scale;
}

void addText(Mask& mask, int left, int top, const std::string& text, int scale)
{
    int x = left;
    for (char c : text) {
        const auto& rows = glyphFor(c);
        for (int r = 0; r < 5; ++r)
            for (int col = 0; col < static_cast<int>(rows[static_cast<size_t>(r)].size()); ++col)
                if (rows[static_cast<size_t>(r)][static_cast<size_t>(col)] == '#')
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx)
                            mask.set(x + col * scale + sx, top + r * scale + sy);
        x += (static_cast<int>(rows[0].size()) + 1) * scale;
    }
}

// --- indexed pictures and BMP files --------------------------------------------------------

struct Rgb {
    std::uint8_t r, g, b;
};

struct IndexedPicture {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;  // top row first

    IndexedPicture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w * h), 0) {}
    void paint(const Mask& mask, std::uint8_t index, int offsetX = 0, int offsetY = 0)
    {
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                if (mask.at(x, y)) {
                    const int px = x + offsetX;
                    const int py = y + offsetY;
                    if (px >= 0 && py >= 0 && px < width && py < height)
                        pixels[static_cast<size_t>(py * width + px)] = index;
                }
    }
};

void put16(std::vector<std::uint8_t>& out, unsigned v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A Windows BMP of 4 or 8 bits per pixel: file header, 40-byte info header, the full
// palette, then the rows bottom-up, each padded to a multiple of 4 bytes.
std::vector<std::uint8_t> encodeBmp(const IndexedPicture& pic, int bitsPerPixel,
                                    const std::vector<Rgb>& palette)
{
    const unsigned paletteSize = 1u << bitsPerPixel;
    const unsigned stride = ((static_cast<unsigned>(pic.width) * bitsPerPixel + 31) / 32) * 4;
    const unsigned imageSize = stride * static_cast<unsigned>(pic.height);
    const unsigned offBits = 14 + 40 + 4 * paletteSize;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, offBits + imageSize);
    put32(out, 0);
    put32(out, offBits);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(pic.width));
    put32(out, static_cast<std::uint32_t>(pic.height));  // positive: bottom-up
    put16(out, 1);
    put16(out, static_cast<unsigned>(bitsPerPixel));
    put32(out, 0);  // no compression
    put32(out, imageSize);
    put32(out, 0);
    put32(out, 0);
    put32(out, paletteSize);
    put32(out, 0);
    for (unsigned i = 0; i < paletteSize; ++i) {
        const Rgb c = i < palette.size() ? palette[i] : Rgb{0, 0, 0};
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = pic.height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < pic.width; ++x) {
            const std::uint8_t v = pic.pixels[static_cast<size_t>(y * pic.width + x)];
            if (bitsPerPixel == 8)
                row[static_cast<size_t>(x)] = v;
            else
                row[static_cast<size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 == 0 ? v << 4 : v & 0x0F);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

QImage toQImage(const IndexedPicture& pic, const std::vector<Rgb>& palette)
{
    QImage img(pic.width, pic.height, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (const Rgb& c : palette)
        table.push_back(qRgb(c.r, c.g, c.b));
    img.setColorTable(table);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
            img.setPixel(x, y, pic.pixels[static_cast<size_t>(y * pic.width + x)]);
    return img;
}

// --- the button strips --------------------------------------------------------------------

constexpr int glyphW = 35;
constexpr int glyphH = 25;

// The strips' palette. $00FF80FF, the buttons' transparent colour, is not in it.
enum StripColour : std::uint8_t { sBlack, sCyan, sOlive, sGreen, sYellow, sRed, sGrey, sDarkGrey, sBlue };
const std::vector<Rgb> stripPalette = {
    {0x00, 0x00, 0x00}, {0x00, 0xFF, 0xFF}, {0x80, 0x80, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0xFF, 0x00, 0x00}, {0x7F, 0x7F, 0x7F}, {0x62, 0x62, 0x62}, {0x00, 0x00, 0xFF},
};

// One part of a symbol. A solid part shows its cyan outline in both images and its inside
// filled in image 1; a hollow part only its outline; a stroke is drawn whole, cyan in
// image 2 and in its own colour in image 1.
struct Part {
    enum Kind { Solid, Hollow, Stroke } kind;
    Mask mask;
    std::uint8_t colour;  // the fill (Solid) or the image-1 colour (Stroke)
};

Part part(Part::Kind kind, std::uint8_t colour, const std::vector<std::function<bool(double, double)>>& add,
          const std::vector<std::function<bool(double, double)>>& cut = {})
{
    Part p{kind, Mask(glyphW, glyphH), colour};
    for (const auto& f : add)
        p.mask.add(f);
    for (const auto& f : cut)
        p.mask.remove(f);
    return p;
}

IndexedPicture drawStrip(const std::vector<Part>& parts)
{
    IndexedPicture strip(2 * glyphW, glyphH);
    for (const Part& p : parts) {
        switch (p.kind) {
        case Part::Solid:
            strip.paint(p.mask, p.colour, 0, 0);
            strip.paint(p.mask.outline(), sCyan, 0, 0);
            strip.paint(p.mask.outline(), sCyan, glyphW, 0);
            break;
        case Part::Hollow:
            strip.paint(p.mask.outline(), sCyan, 0, 0);
            strip.paint(p.mask.outline(), sCyan, glyphW, 0);
            break;
        case Part::Stroke:
            strip.paint(p.mask, p.colour, 0, 0);
            strip.paint(p.mask, sCyan, glyphW, 0);
            break;
        }
    }
    return strip;
}

std::vector<Part> ejectSymbol()
{
    return {part(Part::Solid, sOlive, {polygon({{17.5, 3.5}, {27.5, 13.5}, {7.5, 13.5}})}),
            part(Part::Solid, sOlive, {rect(7.5, 16, 27.5, 21)})};
}

std::vector<Part> playSymbol()
{
    return {part(Part::Solid, sGreen, {polygon({{11, 3.5}, {11, 21.5}, {26.5, 12.5}})})};
}

std::vector<Part> pauseSymbol()
{
    return {part(Part::Solid, sYellow, {rect(10, 4.5, 16, 20.5)}),
            part(Part::Solid, sYellow, {rect(19, 4.5, 25, 20.5)})};
}

std::vector<Part> stopSymbol()
{
    return {part(Part::Solid, sRed, {rect(10, 5, 25, 20)})};
}

std::vector<Part> volumeSymbol()
{
    const auto body = part(Part::Solid, sGrey,
                           {rect(5, 9, 10.5, 16), polygon({{10, 9}, {16, 3.5}, {16, 21.5}, {10, 16}})});
    const auto lines = part(Part::Stroke, sRed,
                            {arc(16, 12.5, 4.5, 0.6, 50), arc(16, 12.5, 8, 0.6, 50), arc(16, 12.5, 11.5, 0.6, 50)},
                            {rect(0, 0, 17.5, 25)});
    return {body, lines};
}

std::vector<Part> wrenchSymbol()
{
    // A handle running up to the right into an open-ended jaw.
    const Point head{23.5, 8.5};
    const double dirX = 1.0 / std::sqrt(2.0);
    const double dirY = -1.0 / std::sqrt(2.0);
    auto slot = [=](double x, double y) {
        const double along = (x - head.x) * dirX + (y - head.y) * dirY;
        const double across = (x - head.x) * dirY - (y - head.y) * dirX;
        return along >= -0.5 && std::abs(across) <= 2.2;
    };
    return {part(Part::Solid, sDarkGrey, {thickLine({8, 20.5}, {20, 11.5}, 2.4), disc(head.x, head.y, 6.2)},
                 {slot})};
}

std::vector<Part> infoSymbol()
{
    return {part(Part::Solid, sBlue, {disc(17.5, 5.5, 3)}),
            part(Part::Solid, sBlue, {rect(15, 10, 20.5, 21.5), rect(12.5, 10, 20.5, 12.5), rect(12.5, 19, 23, 21.5)})};
}

std::vector<Part> exitSymbol()
{
    Part letters{Part::Stroke, Mask(glyphW, glyphH), sCyan};
    const std::string word = "EXIT";
    addText(letters.mask, (glyphW - textWidth(word, 1)) / 2, 15, word, 1);
    return {part(Part::Solid, sRed, {disc(17.5, 6, 4.2)}),
            part(Part::Hollow, sBlack, {rect(6, 12, 29.5, 22.5)}),
            letters};
}

// --- the badge and the icon ----------------------------------------------------------------

// The 16-colour palette of the badge and the icon: the classic VGA colours.
enum VgaColour : std::uint8_t {
    vBlack, vMaroon, vGreen, vOlive, vNavy, vPurple, vTeal, vSilver,
    vGrey, vRed, vLime, vYellow, vBlue, vFuchsia, vAqua, vWhite
};
const std::vector<Rgb> vgaPalette = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

IndexedPicture drawBadge()
{
    constexpr int w = 60;
    constexpr int h = 43;
    IndexedPicture pic(w, h);

    // A rounded silver frame.
    Mask frame(w, h);
    frame.add([](double x, double y) {
        const double cx = std::clamp(x, 4.0, 56.0);
        const double cy = std::clamp(y, 4.0, 39.0);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 16.0;
    });
    pic.paint(frame.outline(), vSilver);

    Mask general(w, h);
    addText(general, (w - textWidth("GENERAL", 1)) / 2, 4, "GENERAL", 1);
    pic.paint(general, vWhite);

    Mask midi(w, h);
    addText(midi, (w - textWidth("MIDI", 3)) / 2, 11, "MIDI", 3);
    pic.paint(midi, vYellow);

    // A keyboard of nine white keys (C to D) with black keys over their upper part.
    constexpr int keysLeft = 7;
    constexpr int keyWidth = 5;
    constexpr int keysTop = 30;
    constexpr int keysBottom = 38;
    Mask white(w, h);
    white.add(rect(keysLeft, keysTop, keysLeft + 9 * keyWidth, keysBottom));
    pic.paint(white, vWhite);
    Mask gaps(w, h);
    Mask black(w, h);
    for (int k = 1; k < 9; ++k) {
        const double edge = keysLeft + k * keyWidth;
        gaps.add(rect(edge, keysTop, edge + 1, keysBottom));
        if (k != 3 && k != 7)  // no black key between E and F, B and C
            black.add(rect(edge - 1, keysTop, edge + 2, keysTop + 5));
    }
    pic.paint(gaps, vGrey);
    pic.paint(black, vBlack);
    return pic;
}

// The window icon's design on a 32 x 32 grid: a teal-framed black panel, a row of LED bars
// (three lit) and a yellow eighth note. drawIcon(size) samples it at the centres of a
// size x size grid, so 32 gives the window's own icon pixel for pixel and the other sizes
// are the same drawing, not a resampled picture. The frame stays a whole number of pixels
// wide: one at small sizes, size / 32 above.
constexpr double iconGrid = 32.0;

struct IconBar {
    double x0, y0, x1, y1;
    bool lit;
};

std::vector<IconBar> iconBars()
{
    std::vector<IconBar> bars;
    for (int i = 0; i < 5; ++i) {
        const double x0 = 4 + i * 5;
        bars.push_back({x0, 26, x0 + 3.5, 28.5, i < 3});
    }
    return bars;
}

constexpr double noteHeadX = 11.5, noteHeadY = 18.5, noteHeadRx = 4.6, noteHeadRy = 3.4;
constexpr double stemLeft = 14.5, stemRight = 16.5, stemTop = 3, stemBottom = 18.5;
const std::vector<Point> noteFlag = {{16.5, 3}, {24, 9}, {23, 13}, {16.5, 8}};

std::function<bool(double, double)> noteShape()
{
    const auto head = [](double x, double y) {
        const double dx = (x - noteHeadX) / noteHeadRx;
        const double dy = (y - noteHeadY) / noteHeadRy;
        return dx * dx + dy * dy <= 1.0;
    };
    const auto stem = rect(stemLeft, stemTop, stemRight, stemBottom);
    const auto flag = polygon(noteFlag);
    return [=](double x, double y) { return head(x, y) || stem(x, y) || flag(x, y); };
}

IndexedPicture drawIcon(int size = 32)
{
    IndexedPicture pic(size, size);
    const double unit = iconGrid / size;
    const auto inDesign = [unit](const std::function<bool(double, double)>& shape) {
        return [=](double x, double y) { return shape(x * unit, y * unit); };
    };

    const int frame = std::max(1, static_cast<int>(size / iconGrid));
    Mask border(size, size);
    border.add(rect(0, 0, size, size));
    border.remove(rect(frame, frame, size - frame, size - frame));
    pic.paint(border, vTeal);

    Mask unlit(size, size);
    Mask lit(size, size);
    for (const IconBar& bar : iconBars())
        (bar.lit ? lit : unlit).add(inDesign(rect(bar.x0, bar.y0, bar.x1, bar.y1)));
    pic.paint(unlit, vGreen);
    pic.paint(lit, vLime);

    Mask note(size, size);
    note.add(inDesign(noteShape()));
    pic.paint(note, vYellow);
    return pic;
}

// The same design as a scalable picture for the desktop's icon theme.
std::string iconSvg()
{
    const auto colour = [](std::uint8_t index) {
        const Rgb c = vgaPalette[index];
        char text[16];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
        return std::string(text);
    };
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" "
                      "viewBox=\"0 0 32 32\">\n";
    svg += "  <rect x=\"0.5\" y=\"0.5\" width=\"31\" height=\"31\" fill=\"" + colour(vBlack)
           + "\" stroke=\"" + colour(vTeal) + "\"/>\n";
    for (const IconBar& bar : iconBars())
        svg += "  <rect x=\"" + number(bar.x0) + "\" y=\"" + number(bar.y0) + "\" width=\""
               + number(bar.x1 - bar.x0) + "\" height=\"" + number(bar.y1 - bar.y0) + "\" fill=\""
               + colour(bar.lit ? vLime : vGreen) + "\"/>\n";
    svg += "  <g fill=\"" + colour(vYellow) + "\">\n";
    svg += "    <ellipse cx=\"" + number(noteHeadX) + "\" cy=\"" + number(noteHeadY) + "\" rx=\""
           + number(noteHeadRx) + "\" ry=\"" + number(noteHeadRy) + "\"/>\n";
    // The stem and the flag as one outline, so that no seam shows between them.
    std::vector<Point> stemAndFlag = {{stemLeft, stemTop}};
    stemAndFlag.insert(stemAndFlag.end(), noteFlag.begin(), noteFlag.end());
    stemAndFlag.push_back({stemRight, stemBottom});
    stemAndFlag.push_back({stemLeft, stemBottom});
    svg += "    <polygon points=\"";
    for (size_t i = 0; i < stemAndFlag.size(); ++i)
        svg += (i ? " " : "") + number(stemAndFlag[i].x) + "," + number(stemAndFlag[i].y);
    svg += "\"/>\n  </g>\n</svg>\n";
    return svg;
}

// The icon theme's sizes, each as hicolor/NxN/apps/tonvik.png, and the scalable one.
bool writeDesktopIcons(const std::string& dir)
{
    bool ok = true;
    for (const int size : {16, 22, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const QString folder = QString::fromStdString(dir + "/hicolor/" + name + "/apps");
        ok = QDir().mkpath(folder) && ok;
        ok = toQImage(drawIcon(size), vgaPalette).save(folder + "/tonvik.png", "PNG") && ok;
    }
    const QString scalable = QString::fromStdString(dir + "/hicolor/scalable/apps");
    ok = QDir().mkpath(scalable) && ok;
    const std::string svg = iconSvg();
    ok = writeFile(scalable.toStdString() + "/tonvik.svg", std::vector<std::uint8_t>(svg.begin(), svg.end())) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--icons") {
        if (writeDesktopIcons(argv[2]))
            return 0;
        std::cerr << "gen_pictures: could not write the icons into " << argv[2] << "\n";
        return 1;
    }
    if (argc != 2) {
        std::cerr << "usage: gen_pictures OUTDIR\n"
                     "       gen_pictures --icons OUTDIR\n";
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;

    const std::array<std::pair<const char*, std::vector<Part>>, 8> strips = {{
        {"xopen", ejectSymbol()},
        {"xplay", playSymbol()},
        {"xpause", pauseSymbol()},
        {"xstop", stopSymbol()},
        {"xvolume", volumeSymbol()},
        {"xnastav", wrenchSymbol()},
        {"xinfo", infoSymbol()},
        {"xexit", exitSymbol()},
    }};
    for (const auto& [name, parts] : strips) {
        const auto bytes = encodeBmp(drawStrip(parts), 8, stripPalette);
        if (bytes.size() != 2878) {
            std::cerr << name << ": " << bytes.size() << " bytes, expected 2878\n";
            return 1;
        }
        ok = writeFile(dir + "/" + name + ".bmp", bytes) && ok;
    }

    ok = writeFile(dir + "/badge.bmp", encodeBmp(drawBadge(), 4, vgaPalette)) && ok;
    const IndexedPicture icon = drawIcon();
    ok = writeFile(dir + "/icon.bmp", encodeBmp(icon, 4, vgaPalette)) && ok;
    ok = toQImage(icon, vgaPalette).save(QString::fromStdString(dir + "/icon.png"), "PNG") && ok;

    if (!ok) {
        std::cerr << "gen_pictures: could not write into " << dir << "\n";
        return 1;
    }
    return 0;
}
