/*
 * Checks the bevelled frame and the keyed picture copy by painting on small images and reading
 * single pixels back. The frame tests compare a whole image with a model that works out each pixel
 * on its own, then pin down corners and system colours by hand. The copy tests use a picture of
 * four different pixels, so that a wrong place, scale or key shows as a wrong colour. A painter is
 * ended before its image is read.
 */
#include "platform/frame3d.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace {

// A Colour holds red in its lowest byte, so the top colour is red and the bottom colour blue.
constexpr Colour backgroundColour = 0x00102030;
constexpr Colour topColour = 0x000000FF;
constexpr Colour bottomColour = 0x00FF0000;

// The format has no alpha, so opaque colours read back exactly as they were painted.
QImage canvasImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(toQColor(backgroundColour));
    return image;
}

Colour at(const QImage& image, int x, int y)
{
    return fromQColor(image.pixelColor(x, y));
}

// What one pixel must be after a frame of `width` rings on `rect`.
Colour expectedFramePixel(const QRect& rect, int width, int x, int y)
{
    QRect ring = rect;
    // Goes inwards ring by ring until the pixel lies on an edge. It stops early when nothing is
    // left: a 3 × 2 rectangle has one ring, then shrinks to 1 × 0.
    for (int i = 0; i < width && !ring.isEmpty(); ++i, ring.adjust(1, 1, -1, -1)) {
        if (!ring.contains(x, y))
            return backgroundColour;
        const bool right = x == ring.right();
        const bool bottom = y == ring.bottom();
        const bool left = x == ring.left();
        const bool top = y == ring.top();
        // Tested before left and top, so the top right and bottom left corners take the bottom
        // colour.
        if (right || bottom)
            return bottomColour;
        if (left || top)
            return topColour;
    }
    return backgroundColour;
}

struct FrameCase {
    const char* label;
    QRect rect;
    int width;
};

class Frame3DRings : public testing::TestWithParam<FrameCase> {};

TEST_P(Frame3DRings, DrawsRingsWithTopLeftCornerOnlyInTopColourAndShrinksRect)
{
    const FrameCase& c = GetParam();
    QImage image = canvasImage(12, 10);
    QRect rect = c.rect;
    {
        QPainter canvas(&image);
        // A pen that fits nothing, so the frame must set its own; the checks below expect that pen
        // to be left behind, even at width 0.
        canvas.setPen(QPen(Qt::green, 5));
        Frame3D(canvas, rect, topColour, bottomColour, c.width);
        EXPECT_EQ(canvas.pen().color(), toQColor(bottomColour));
        EXPECT_EQ(canvas.pen().width(), 1);
    }
    // The rectangle shrinks by the full width even when the rings ran out sooner: 3 × 2 at width 5
    // ends with a negative size.
    EXPECT_EQ(rect, c.rect.adjusted(c.width, c.width, -c.width, -c.width));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(at(image, x, y), expectedFramePixel(c.rect, c.width, x, y))
                << c.label << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Frame3DRings,
    testing::Values(FrameCase{"one ring", QRect(1, 1, 8, 6), 1},
                    FrameCase{"two rings", QRect(0, 0, 12, 10), 2},
                    FrameCase{"rings meet in the middle", QRect(2, 2, 4, 4), 2},
                    FrameCase{"wider than the rectangle", QRect(3, 3, 3, 2), 5},
                    FrameCase{"zero width draws nothing", QRect(1, 1, 5, 5), 0}),
    [](const testing::TestParamInfo<FrameCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "one ring"
        // becomes "one_ring".
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(Frame3D, GivesOnlyTheTopLeftCornerTheTopColour)
{
    QImage image = canvasImage(5, 4);
    QRect rect(0, 0, 5, 4);
    QPainter canvas(&image);
    Frame3D(canvas, rect, topColour, bottomColour, 1);
    canvas.end();
    EXPECT_EQ(at(image, 0, 0), topColour);
    EXPECT_EQ(at(image, 4, 0), bottomColour);
    EXPECT_EQ(at(image, 0, 3), bottomColour);
    EXPECT_EQ(at(image, 4, 3), bottomColour);
    EXPECT_EQ(at(image, 3, 0), topColour);
    EXPECT_EQ(at(image, 0, 2), topColour);
    EXPECT_EQ(at(image, 2, 2), backgroundColour);
}

TEST(Frame3D, ResolvesSystemColours)
{
    QImage image = canvasImage(6, 6);
    QRect rect(0, 0, 6, 6);
    QPainter canvas(&image);
    Frame3D(canvas, rect, clBtnHighlight, clBtnShadow, 1);
    canvas.end();
    // Row 2 keeps clear of the corners, and the pixels must hold the colours the system constants
    // stand for at present.
    EXPECT_EQ(at(image, 0, 2), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(at(image, 5, 2), ColorToRGB(clBtnShadow));
}

// A 2 × 2 picture: red, key colour / green, blue.
QImage keyedPicture(Colour key)
{
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.setPixelColor(0, 0, Qt::red);
    picture.setPixelColor(1, 0, toQColor(key));
    picture.setPixelColor(0, 1, Qt::green);
    picture.setPixelColor(1, 1, Qt::blue);
    return picture;
}

TEST(BrushCopy, StretchesAndShowsTheBrushWhereTheKeyColourIs)
{
    constexpr Colour key = 0x00FF80FF;
    constexpr Colour brush = 0x00336699;
    QImage image = canvasImage(8, 8);
    QPainter canvas(&image);
    canvas.setBrush(toQColor(brush));
    // Each source pixel becomes a 2 × 2 block, so the key pixel covers x 4 to 5 and y 2 to 3. The
    // exact colours expected inside the blocks leave no room for blending between them.
    BrushCopy(canvas, QRect(2, 2, 4, 4), keyedPicture(key), QRect(0, 0, 2, 2), key);
    canvas.end();

    EXPECT_EQ(at(image, 1, 1), backgroundColour);
    EXPECT_EQ(at(image, 2, 2), 0x000000FF);
    EXPECT_EQ(at(image, 3, 3), 0x000000FF);
    EXPECT_EQ(at(image, 4, 2), brush);
    EXPECT_EQ(at(image, 5, 3), brush);
    EXPECT_EQ(at(image, 2, 5), 0x0000FF00);
    EXPECT_EQ(at(image, 5, 5), 0x00FF0000);
    EXPECT_EQ(at(image, 6, 6), backgroundColour);
}

TEST(BrushCopy, CopiesOnlyTheSourceRectangle)
{
    QImage image = canvasImage(4, 4);
    QPainter canvas(&image);
    canvas.setBrush(Qt::white);
    // Takes only column 1, the key pixel above blue, so red or green in the result would mean that
    // the source rectangle was ignored.
    BrushCopy(canvas, QRect(0, 0, 1, 2), keyedPicture(clBlack), QRect(1, 0, 1, 2), clBlack);
    canvas.end();
    EXPECT_EQ(at(image, 0, 0), 0x00FFFFFF) << "the key pixel in column 1 shows the brush";
    EXPECT_EQ(at(image, 0, 1), 0x00FF0000);
    EXPECT_EQ(at(image, 1, 0), backgroundColour);
}

TEST(BrushCopy, MatchesASystemKeyColourByItsCurrentValue)
{
    const Colour face = ColorToRGB(clBtnFace);
    QImage image = canvasImage(2, 2);
    QPainter canvas(&image);
    canvas.setBrush(toQColor(clNavy));
    // The picture holds the resolved colour but the key is passed as the system constant, so the
    // two match only if the key is resolved first.
    BrushCopy(canvas, QRect(0, 0, 2, 2), keyedPicture(face), QRect(0, 0, 2, 2), clBtnFace);
    canvas.end();
    EXPECT_EQ(at(image, 1, 0), clNavy);
    EXPECT_EQ(at(image, 0, 0), 0x000000FF);
}

TEST(BrushCopy, DrawsNothingWithoutAPictureOrArea)
{
    QImage image = canvasImage(4, 4);
    // QImage shares its pixels until one copy is written to, so painting on the other leaves this
    // one as it was.
    const QImage before = image;
    QPainter canvas(&image);
    canvas.setBrush(Qt::white);
    // In turn a null picture, a source without width and an empty target; the white brush would
    // show up if any of them were filled.
    BrushCopy(canvas, QRect(0, 0, 4, 4), QImage(), QRect(0, 0, 2, 2), clBlack);
    BrushCopy(canvas, QRect(0, 0, 4, 4), keyedPicture(clBlack), QRect(0, 0, 0, 2), clBlack);
    BrushCopy(canvas, QRect(0, 0, 0, 0), keyedPicture(clBlack), QRect(0, 0, 2, 2), clBlack);
    canvas.end();
    EXPECT_EQ(image, before);
}

} // namespace
