// The gadget's properties, what writing each one does, the painting pipeline and the colour
// rules of a cell, judged by repaints, geometry and pixels.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "controls/led/ledlabel.h"
#include "test_led_support.h"

// Counts the heap allocations of this test program, to show that painting a cell costs none.
namespace {
// Constant-initialised, so it is ready even for allocations made by other static initialisers
// before main.
std::atomic<long> g_allocations{0};
}

// Replaces the global allocator for the whole program. The standard array form forwards here, so
// new[] is counted too, while code that calls malloc directly is not.
void* operator new(std::size_t size)
{
    ++g_allocations;
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Has to be replaced along with operator new, since the memory comes from malloc and must go back
// through free; a null pointer is harmless there.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace ledtest;

// The initial 75 by 31 is not what the size rule gives: four columns at segment size 2 come to 68
// by 30. The control therefore keeps this size until a write makes it recompute.
TEST(LedGadget, StartsWithTheInitialValues)
{
    TLEDLabel label;
    EXPECT_EQ(label.size(), QSize(75, 31));
    EXPECT_EQ(label.LitColor(), 65280);
    EXPECT_EQ(label.UnlitColor(), 16384);
    EXPECT_EQ(label.BackColor(), 0);
    EXPECT_EQ(label.SegmentSize(), 2);
    EXPECT_EQ(label.Columns(), 4);
    EXPECT_EQ(label.Rows(), 1);
    EXPECT_EQ(label.DrawMode(), TLEDGadget::dmPolygon);
    EXPECT_FALSE(label.DrawOnScreen());
    EXPECT_TRUE(label.Caption().isEmpty());
    EXPECT_TRUE(label.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(LedGadget, PropertiesAreReachableByNameAsALayoutSetsThem)
{
    TLEDLabel label;
    struct Case {
        const char* name;
        QVariant value;
    };
    const Case cases[] = {
        {"BackColor", 0x00123456}, {"DrawMode", 1},        {"DrawOnScreen", true},
        {"UnlitColor", 0x00004000}, {"LitColor", 0x00FFFF80}, {"SegmentSize", 3},
        {"Caption", QString("SONG.MID")}, {"Columns", 11},  {"Rows", 2},
    };
    for (const Case& c : cases) {
        // setProperty returns false for a name that is not a declared property, even though it
        // then stores the value as a dynamic one, so the result catches a missing or misspelt
        // declaration.
        EXPECT_TRUE(label.setProperty(c.name, c.value)) << c.name;
        EXPECT_EQ(label.property(c.name), c.value) << c.name;
    }
    // The line-mode rule, SegmentSize * (9 * Columns - 7) by Rows * 20 * SegmentSize, gives 276 by
    // 120 here. It shows that the values written one by one also took effect together.
    EXPECT_EQ(label.size(), QSize(3 * (9 * 11 - 7), 2 * 20 * 3));
}

// A label that counts the off-screen images its paints ask for, and can be made to get none,
// as when one cannot be allocated.
class ProbedLabel : public TLEDLabel {
public:
    using TLEDLabel::TLEDLabel;
    // Mutable because offScreenImage is const and still has to count its calls.
    mutable int imagesMade = 0;
    bool noImages = false;

protected:
    // Counts the request before deciding the answer, so a refused image is counted as well. A null
    // QImage is what Qt itself yields when the pixels cannot be allocated.
    QImage offScreenImage(const QSize& size) const override
    {
        ++imagesMade;
        return noImages ? QImage() : TLEDLabel::offScreenImage(size);
    }
};

// A shown gadget whose paint events are counted.
class LedWriters : public testing::Test, public QObject {
protected:
    // The window owns the label as its child, so nothing here deletes it. The count is cleared
    // last, after the paints caused by showing the window have been delivered.
    void SetUp() override
    {
        m_window.resize(400, 300);
        m_label = new ProbedLabel(&m_window);
        m_label->move(10, 20);
        m_label->installEventFilter(this);
        m_window.show();
        settle();
        m_paints = 0;
    }

    // Returning false lets the event go on to the label; true would swallow it and the label would
    // never paint.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_paints;
        return false;
    }

    // Repaints asked for with update() arrive later through the event loop, and handling one event
    // may post others, hence several rounds.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    QWidget m_window;
    ProbedLabel* m_label = nullptr;
    int m_paints = 0;
};

TEST_F(LedWriters, EachPropertyFollowsItsOwnRule)
{
    struct Case {
        const char* what;
        std::function<void(TLEDLabel&)> write;
        bool repaints;
        QRect geometry;  // where the control stands afterwards
    };
    // Differs from the computed 68 by 30 on purpose of the check: a write that recomputes the size
    // cannot leave this rectangle in place, so an unchanged geometry proves that no resize took
    // place.
    const QRect initial(10, 20, 75, 31);
    // In polygon mode the computed size is 17 * (SegmentSize - 1) * Columns by 30 * (SegmentSize -
    // 1) * Rows, so 11 columns at size 2 give 187 by 30. DrawOnScreen is the one property here
    // that repaints even when the value stays the same.
    const Case cases[] = {
        {"same BackColor", [](TLEDLabel& l) { l.setBackColor(0); }, false, initial},
        {"new BackColor", [](TLEDLabel& l) { l.setBackColor(clNavy); }, true, initial},
        {"same LitColor", [](TLEDLabel& l) { l.setLitColor(clLime); }, false, initial},
        {"new LitColor", [](TLEDLabel& l) { l.setLitColor(clYellow); }, true, initial},
        {"same UnlitColor", [](TLEDLabel& l) { l.setUnlitColor(16384); }, false, initial},
        {"new UnlitColor", [](TLEDLabel& l) { l.setUnlitColor(32768); }, true, initial},
        {"same DrawOnScreen", [](TLEDLabel& l) { l.setDrawOnScreen(false); }, true, initial},
        {"new DrawOnScreen", [](TLEDLabel& l) { l.setDrawOnScreen(true); }, true, initial},
        {"same DrawMode", [](TLEDLabel& l) { l.setDrawMode(TLEDGadget::dmPolygon); }, false,
         initial},
        {"DrawMode out of range", [](TLEDLabel& l) { l.setDrawMode(2); }, false, initial},
        {"new DrawMode", [](TLEDLabel& l) { l.setDrawMode(TLEDGadget::dmLine); }, true,
         QRect(10, 20, 58, 40)},
        {"same SegmentSize", [](TLEDLabel& l) { l.setSegmentSize(2); }, false, initial},
        {"SegmentSize 0", [](TLEDLabel& l) { l.setSegmentSize(0); }, false, initial},
        {"SegmentSize 17", [](TLEDLabel& l) { l.setSegmentSize(17); }, false, initial},
        {"new SegmentSize", [](TLEDLabel& l) { l.setSegmentSize(3); }, true,
         QRect(10, 20, 136, 60)},
        {"same Columns", [](TLEDLabel& l) { l.setColumns(4); }, false, initial},
        {"new Columns", [](TLEDLabel& l) { l.setColumns(11); }, true, QRect(10, 20, 187, 30)},
        {"same Rows", [](TLEDLabel& l) { l.setRows(1); }, false, initial},
        {"new Rows", [](TLEDLabel& l) { l.setRows(2); }, true, QRect(10, 20, 68, 60)},
        {"same Caption", [](TLEDLabel& l) { l.setCaption(QString()); }, false, initial},
        {"new Caption", [](TLEDLabel& l) { l.setCaption("A much longer caption"); }, true,
         initial},
        {"size set by hand, then Columns",
         [](TLEDLabel& l) {
             // A size set by hand lasts only until the next write that recomputes it: two columns
             // give 34 by 30, while the position 5, 6 stays.
             l.setGeometry(5, 6, 300, 200);
             l.setColumns(2);
         },
         true, QRect(5, 6, 34, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLEDLabel& label = *m_label;
        // The resets that end the previous case can leave a computed size and pending repaints.
        // The rectangle is put back and the events drained before the count is cleared, or they
        // would be charged to this case.
        label.setGeometry(initial);
        settle();
        m_paints = 0;
        c.write(label);
        settle();
        // Only whether a paint came is compared, because Qt may merge or split repaints.
        EXPECT_EQ(m_paints > 0, c.repaints);
        EXPECT_EQ(label.geometry(), c.geometry);
        // Back to the initial values for the next case.
        label.setBackColor(0);
        label.setLitColor(clLime);
        label.setUnlitColor(16384);
        label.setDrawOnScreen(false);
        label.setDrawMode(TLEDGadget::dmPolygon);
        label.setSegmentSize(2);
        label.setColumns(4);
        label.setRows(1);
        label.setCaption(QString());
    }
}

TEST_F(LedWriters, PaintsThroughTheChosenPipeline)
{
    m_label->setColumns(2);
    m_label->setLitColor(litColour);
    m_label->setUnlitColor(unlitColour);
    m_label->setCaption("42");
    settle();
    // Cleared after settle, so that only the paint made by render is counted.
    m_label->imagesMade = 0;
    const QImage offScreen = render(*m_label);
    EXPECT_GT(m_label->imagesMade, 0) << "painted through an off-screen image";
    EXPECT_EQ(readRow(offScreen, *m_label, 0, 2),
              (std::vector<std::string>{cellOf(0x4708), cellOf(0x8784)}));

    m_label->setDrawOnScreen(true);
    settle();
    m_label->imagesMade = 0;
    const QImage onScreen = render(*m_label);
    EXPECT_EQ(m_label->imagesMade, 0) << "painted straight on the widget";
    // Both routes must agree pixel for pixel, not just in the probed segments.
    EXPECT_EQ(onScreen, offScreen);

    // No off-screen image to be had: the face is still drawn, straight on the widget.
    m_label->setDrawOnScreen(false);
    // The count above zero below shows that an image was asked for and refused, so the equal
    // picture really comes from the fallback.
    m_label->noImages = true;
    m_label->imagesMade = 0;
    const QImage fallback = render(*m_label);
    EXPECT_GT(m_label->imagesMade, 0);
    EXPECT_EQ(fallback, offScreen);
}

// A one-cell label showing caption with the test colours.
QImage renderCell(const QString& caption, Colour back, Colour lit, Colour unlit,
                  int segmentSize = 3)
{
    // Changing Columns from 4 to 1 also replaces the initial size with the computed one, so at
    // segment size 3 the picture is 34 by 60.
    TLEDLabel label;
    label.setColumns(1);
    label.setSegmentSize(segmentSize);
    label.setBackColor(back);
    label.setLitColor(lit);
    label.setUnlitColor(unlit);
    label.setCaption(caption);
    return render(label);
}

TEST(LedColours, SegmentsInTheBackgroundColourAreLeftOut)
{
    const Colour systemFace = ColorToRGB(clBtnFace);
    struct Case {
        const char* what;
        QString caption;
        Colour back;
        Colour lit;
        Colour unlit;
        std::string expected;  // with the test colours: L lit, u unlit, . background
    };
    // For '1', segments 4 and 11, the second case reads "...L......L..." and the third
    // "uuu.uuuuuu.uuu", each followed by a space for the absent mark.
    const Case cases[] = {
        {"blank cell: the 14 segments unlit, no point or comma", "", backColour, litColour, unlitColour,
         cellOf(0)},
        {"unlit equal to back: only the lit segments", "1", backColour, litColour, backColour,
         cellOf(0x1020, true, false)},
        {"lit equal to back: the character shows as gaps", "1", backColour, backColour, unlitColour,
         cellOf(0x1020, false, true)},
        {"colon mark: two dots and no unlit segment", ":", backColour, litColour, unlitColour, ":"},
        {"point with a letter", "Q", backColour, litColour, unlitColour, cellOf(0xC49E)},
        {"comma alone", ",,", backColour, litColour, unlitColour, cellOf(0x0001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = renderCell(c.caption, c.back, c.lit, c.unlit);
        // The cell starts SegmentSize pixels from the left, here 3, and its design units are
        // SegmentSize - 1 = 2 pixels each.
        EXPECT_EQ(readCell(image, 3, 0, 2), c.expected);
    }

    // A system colour that resolves to the background's value counts as the background.
    TLEDLabel label;
    label.setColumns(1);
    label.setSegmentSize(3);
    label.setBackColor(systemFace);
    // The background holds the resolved value and the unlit colour the system constant, so the
    // pixels match only if the constant is resolved.
    label.setUnlitColor(clBtnFace);
    label.setLitColor(litColour);
    label.setCaption("7");
    const QImage image = render(label);
    const QRgb face = toQColor(systemFace).rgb();
    int litPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            EXPECT_TRUE(pixel == face || pixel == toQColor(litColour).rgb()) << x << "," << y;
            litPixels += pixel != face;
        }
    // Without this, a face with nothing drawn on it would pass the loop above.
    EXPECT_GT(litPixels, 0);
}

TEST(LedColours, PolygonsAreFilledWithoutOutlineOrSmoothing)
{
    // Only the three colours ever appear: no antialiased edge, no outline in another colour.
    for (int size : {2, 3, 7}) {
        // 'W' lights the diagonal segments 10 and 12, where smoothing would show as blended
        // pixels.
        const QImage image = renderCell("W", backColour, litColour, unlitColour, size);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_NE(classify(image, x, y), '?') << "size " << size << " at " << x << "," << y;
    }
}

TEST(LedColours, LineModeDrawsStrokesSegmentSizeWide)
{
    // Line mode's width rule leaves a lone cell mostly outside the control: use four.
    TLEDLabel label;
    label.setDrawMode(TLEDGadget::dmLine);
    label.setSegmentSize(4);
    label.setBackColor(backColour);
    label.setLitColor(litColour);
    label.setUnlitColor(unlitColour);
    label.setCaption("-");
    const QImage image = render(label);
    // Segment 7 runs from (2,8) to (4,8) in design units: at size 4 from x 12 to 20 (the
    // cell starts at x 4) on y 32, four pixels thick.
    int lit = 0;
    // Counts down the column x 16, halfway along the stroke. The rows reach well past y 32 on both
    // sides, so a stroke that is too thick is noticed as well as one too thin.
    for (int y = 26; y < 38; ++y)
        lit += classify(image, 16, y) == 'L';
    EXPECT_EQ(lit, 4);
    // The top bar is unlit, drawn in the unlit colour.
    EXPECT_EQ(classify(image, 4 + 16, 8), 'u');
}

TEST(LedPainting, AllocatesNothingPerCellOrSegment)
{
    // Returns the allocations of the second of two paints with the same painter, so one-time
    // set-up is left out.
    const auto allocationsPerPaint = [](TLEDGadget::TLEDDrawMode mode, int columns) {
        TLEDLabel label;
        label.setDrawMode(mode);
        label.setColumns(columns);
        label.setRows(2);
        label.setCaption("TRACK 12:34.5,, SONG.MID\rABCDEFGHIJKLMNOPQRSTUVWXYZ");
        QImage image(label.size(), QImage::Format_RGB32);
        QPainter painter(&image);
        label.DrawDisplay(painter);  // lets the painter set itself up
        const long before = g_allocations;
        label.DrawDisplay(painter);
        return g_allocations - before;
    };
    for (auto mode : {TLEDGadget::dmPolygon, TLEDGadget::dmLine}) {
        SCOPED_TRACE(mode);
        // Two rows of 40 columns make 80 cells against 2, so equal counts mean no cost per cell. A
        // fixed cost per paint is still allowed.
        EXPECT_EQ(allocationsPerPaint(mode, 40), allocationsPerPaint(mode, 1));
    }
}

} // namespace
