/*
 * Puts a TIEButton in a real window, drives it with pointer, mouse and key events, and judges it
 * mostly by the pixels then on the screen. The ButtonTest fixture owns the window and the button;
 * shown() grabs the button's area, outerRing() reduces it to two frame colours, and the solid
 * strips tell by colour which glyph image was drawn. Pointer moves go through the window system
 * and need settle(), while presses, releases and drags are sent straight to the button. Setting a
 * glyph does not repaint, so tests that look at a new one first call update() or cause a redraw.
 */
#include "controls/button/iebutton.h"

#include "platform/colour.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QtWidgets/qtestsupport_widgets.h>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The face has to differ from the highlight, shadow and button-face colours, or a missing frame
// could not be told from a drawn one. SetUp() checks the button-face colour against it.
constexpr Colour faceColour = clNavy;
constexpr Colour hostColour = clBlack;

Colour at(const QImage& image, int x, int y)
{
    return fromQColor(image.pixelColor(x, y));
}

// A strip of `count` images of w × h, image k filled with stripColour(k).
Colour stripColour(int k)
{
    // The index is 1-based like the image numbers, so k must be 1, 2 or 3. The three colours
    // differ, which lets one pixel tell which image was drawn.
    static const Colour colours[] = {0x000000FF, 0x0000FF00, 0x00FFFF00};
    return colours[k - 1];
}

QImage solidStrip(int count, int w, int h)
{
    // Image k fills columns (k - 1) * w to k * w - 1. With count 2 and w 10 the strip is 20 wide,
    // and image 2 covers columns 10 to 19.
    QImage strip(w * count, h, QImage::Format_RGB32);
    QPainter painter(&strip);
    for (int k = 1; k <= count; ++k)
        painter.fillRect(QRect((k - 1) * w, 0, w, h), toQColor(stripColour(k)));
    return strip;
}

// A strip whose column c is coloured so that c can be read back from its red channel.
QImage columnStrip(int w, int h)
{
    // The red channel holds 0 to 255, so a strip wider than 256 columns would repeat its values
    // and a column could no longer be told from its pixel.
    QImage strip(w, h, QImage::Format_RGB32);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            strip.setPixel(x, y, qRgb(x, 40, 200));
    return strip;
}

// Two colours are enough for a frame, because its left and top sides share one and its right and
// bottom sides share the other; outerRing() checks this pairing.
struct FrameColours {
    Colour topLeft;
    Colour bottomRight;
    bool operator==(const FrameColours&) const = default;
};

// Colours of the outermost ring, read away from the corners.
FrameColours outerRing(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    // Each side is sampled at its middle, since a corner pixel belongs to two sides and takes the
    // colour of one of them. A mismatch within a pair is reported as a failure, but the function
    // still returns, so the caller's own comparison runs too.
    const Colour left = at(image, 0, h / 2);
    const Colour top = at(image, w / 2, 0);
    const Colour right = at(image, w - 1, h / 2);
    const Colour bottom = at(image, w / 2, h - 1);
    EXPECT_EQ(left, top);
    EXPECT_EQ(right, bottom);
    return {left, right};
}

// System colours are read from the running application's palette.
FrameColours raised() { return {ColorToRGB(clBtnHighlight), ColorToRGB(clBtnShadow)}; }
FrameColours sunken() { return {ColorToRGB(clBtnShadow), ColorToRGB(clBtnHighlight)}; }
// A resting or left button has no frame, so its ring is plain face colour. A disabled one has the
// same button-face colour on all four sides, as outline() says.
FrameColours flat() { return {faceColour, faceColour}; }
FrameColours outline() { return {ColorToRGB(clBtnFace), ColorToRGB(clBtnFace)}; }

// GoogleTest finds this through argument-dependent lookup and uses it when a comparison fails, so
// the message shows two hex colours instead of the raw bytes of the struct.
void PrintTo(const FrameColours& f, std::ostream* os)
{
    *os << std::hex << "{" << f.topLeft << ", " << f.bottomRight << "}";
}

// A shown window with one button on it, as the main window holds its buttons.
class ButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        // These two checks guard the tests against a palette that makes them meaningless: with
        // equal highlight and shadow, raised() would equal sunken(); with the button face equal to
        // faceColour, outline() would equal flat().
        ASSERT_NE(ColorToRGB(clBtnHighlight), ColorToRGB(clBtnShadow));
        ASSERT_NE(ColorToRGB(clBtnFace), faceColour);
        host = std::make_unique<QWidget>();
        QPalette palette = host->palette();
        palette.setColor(QPalette::Window, toQColor(hostColour));
        host->setPalette(palette);
        host->setGeometry(100, 100, 200, 150);
        button = new TIEButton(host.get());
        button->move(20, 30);
        button->setColor(faceColour);
        host->show();
        // Grabbing reads what is on the screen, so the window has to be exposed first. The pointer
        // is then moved off the button, so that a test starts from the resting look and a later
        // pointerOver() is a real enter.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        pointerAway();
    }

    void TearDown() override
    {
        // Leave the pointer off every window for the next test.
        QCursor::setPos(QPoint(0, 0));
        // The pointer move is handled while the window still exists. Resetting the host then
        // deletes the button as its child; the raw pointer in the fixture is not deleted
        // separately, and may already be null.
        QApplication::processEvents();
        host.reset();
    }

    // What the window shows at the button's place right now, without repainting it.
    QImage shown() const
    {
        // grabWindow() takes coordinates inside the given window, so the button's corner is mapped
        // to the host first. The button has no native window of its own to grab.
        const QPoint origin = button->mapTo(host.get(), QPoint(0, 0));
        return host->screen()
            ->grabWindow(host->winId(), origin.x(), origin.y(), button->width(),
                         button->height())
            .toImage();
    }

    // The button painted afresh.
    QImage painted() const { return button->grab().toImage(); }

    void settle() const
    {
        // One pass can post further events, such as the paint that an enter asks for, and the next
        // passes deliver them.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // The pointer moves through the window system, so enter and leave come as in real use.
    void pointerTo(QPoint local) const { QCursor::setPos(button->mapToGlobal(local)); settle(); }
    void pointerOver() const { pointerTo(QPoint(button->width() / 2, button->height() / 2)); }
    // The button stands at (20, 30) in the host, so local (-10, -10) is (10, 20) there: off the
    // button but still inside the window.
    void pointerAway() const { pointerTo(QPoint(-10, -10)); }

    // Builds the event as Qt would deliver it: the held set already contains the button on its
    // press and no longer contains it on its release, and a move names no button of its own.
    // sendEvent() is synchronous, so the button has handled the event when this returns.
    void mouse(QEvent::Type type, Qt::MouseButton which, QPoint local)
    {
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
            held |= which;
        else if (type == QEvent::MouseButtonRelease)
            held &= ~which;
        QMouseEvent event(type, QPointF(local), QPointF(button->mapToGlobal(local)),
                          type == QEvent::MouseMove ? Qt::NoButton : which, held,
                          Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
    QPoint centre() const { return QPoint(button->width() / 2, button->height() / 2); }
    void press(Qt::MouseButton which = Qt::LeftButton) { mouse(QEvent::MouseButtonPress, which, centre()); }
    // The point (-1, -1) stands for "at the centre" and so cannot itself be released at. Other
    // points outside, such as (-5, 3), are passed on as given.
    void release(Qt::MouseButton which = Qt::LeftButton, QPoint at = QPoint(-1, -1))
    {
        mouse(QEvent::MouseButtonRelease, which, at == QPoint(-1, -1) ? centre() : at);
    }
    // Only the event carries this position; the cursor itself stays where pointerTo() last put it.
    void dragTo(QPoint local) { mouse(QEvent::MouseMove, Qt::NoButton, local); }

    std::unique_ptr<QWidget> host;
    // Owned by the host through Qt's parenthood. A test whose handler deletes the button sets this
    // to null.
    TIEButton* button = nullptr;
    Qt::MouseButtons held;
};


// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the widget still paints while it is being
        // counted.
        return false;
    }
};

TEST(Button, StartsAsTheDocumentedDefaults)
{
    TIEButton button;
    EXPECT_EQ(button.size(), QSize(25, 25));
    EXPECT_EQ(button.BorderWidth(), 1);
    EXPECT_EQ(button.Margin(), 5);
    EXPECT_EQ(button.NumGlyphs(), 2);
    EXPECT_EQ(button.ButtonLayout(), TIEButton::blCaptionCenter);
    EXPECT_TRUE(button.Caption().isEmpty());
    EXPECT_TRUE(button.Glyph().isNull());
    EXPECT_EQ(button.TransparentColor(), clBlack);
    EXPECT_EQ(button.Color(), clWindow);
    EXPECT_FALSE(button.isMouseInside());
    EXPECT_FALSE(button.testAttribute(Qt::WA_NativeWindow));
}

TEST_F(ButtonTest, ColourFollowsTheParentUntilAssigned)
{
    // With no colour of its own the child reads the host's palette, so a change there shows at
    // once. After setColor() a further change of the host's palette no longer reaches it.
    TIEButton child(host.get());
    EXPECT_EQ(child.Color(), hostColour);
    QPalette palette = host->palette();
    palette.setColor(QPalette::Window, toQColor(clGreen));
    host->setPalette(palette);
    EXPECT_EQ(child.Color(), clGreen);
    child.setColor(clBtnFace);
    host->setPalette(QPalette(toQColor(clYellow)));
    EXPECT_EQ(child.Color(), clBtnFace);
}

TEST_F(ButtonTest, RestingEmptyButtonIsASquareOfItsColour)
{
    const QImage image = shown();
    ASSERT_EQ(image.size(), QSize(25, 25));
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            ASSERT_EQ(at(image, x, y), faceColour) << x << "," << y;
}

struct SetterCase {
    const char* label;
    // Applied in this order to a fresh button. The order matters, because a new BorderWidth also
    // moves Margin.
    std::vector<std::pair<const char*, int>> writes;
    int borderWidth;
    int margin;
    int numGlyphs;
    int layout;
};

class ButtonSetterRules : public testing::TestWithParam<SetterCase> {};

// Writes go through the property names, as a window layout applies them.
TEST_P(ButtonSetterRules, KeepOnlyAcceptedValues)
{
    const SetterCase& c = GetParam();
    TIEButton button;
    // setProperty() returns false for a name that is not a declared property, so a misspelt one
    // stops the test. A value that the setter ignores still returns true, and shows only in the
    // getters below.
    for (const auto& [name, value] : c.writes)
        ASSERT_TRUE(button.setProperty(name, value)) << name;
    EXPECT_EQ(button.BorderWidth(), c.borderWidth) << c.label;
    EXPECT_EQ(button.Margin(), c.margin) << c.label;
    EXPECT_EQ(button.NumGlyphs(), c.numGlyphs) << c.label;
    EXPECT_EQ(static_cast<int>(button.ButtonLayout()), c.layout) << c.label;
}

// The numbers follow from two rules. An accepted new BorderWidth sets Margin to BorderWidth + 2,
// so Margin 10 followed by BorderWidth 2 ends at 4. A Margin below BorderWidth + 2 is ignored, so
// with BorderWidth 4 a Margin of 5 leaves the 6 already there. Writing the same BorderWidth again
// changes nothing, which is why a Margin of 9 survives it.
INSTANTIATE_TEST_SUITE_P(
    Button, ButtonSetterRules,
    testing::Values(
        SetterCase{"BorderWidth 3 puts Margin at 5", {{"BorderWidth", 3}}, 3, 5, 2, 0},
        SetterCase{"BorderWidth 2 lowers a wider Margin", {{"Margin", 10}, {"BorderWidth", 2}}, 2, 4, 2, 0},
        SetterCase{"BorderWidth 10 is accepted", {{"BorderWidth", 10}}, 10, 12, 2, 0},
        SetterCase{"BorderWidth 0 and 11 are ignored", {{"BorderWidth", 0}, {"BorderWidth", 11}}, 1, 5, 2, 0},
        SetterCase{"BorderWidth written again keeps a later Margin", {{"Margin", 9}, {"BorderWidth", 1}}, 1, 9, 2, 0},
        SetterCase{"Margin 2 is ignored", {{"Margin", 2}}, 1, 5, 2, 0},
        SetterCase{"Margin 3 is accepted", {{"Margin", 3}}, 1, 3, 2, 0},
        SetterCase{"Margin has no upper bound", {{"Margin", 40}}, 1, 40, 2, 0},
        SetterCase{"Margin's floor follows BorderWidth", {{"BorderWidth", 4}, {"Margin", 5}}, 4, 6, 2, 0},
        SetterCase{"stored Margin after BorderWidth wins", {{"BorderWidth", 2}, {"Margin", 9}}, 2, 9, 2, 0},
        SetterCase{"NumGlyphs 0 and 4 are ignored", {{"NumGlyphs", 0}, {"NumGlyphs", 4}}, 1, 5, 2, 0},
        SetterCase{"NumGlyphs 1 is accepted", {{"NumGlyphs", 1}}, 1, 5, 1, 0},
        SetterCase{"NumGlyphs 3 is accepted", {{"NumGlyphs", 3}}, 1, 5, 3, 0},
        SetterCase{"ButtonLayout takes a layout", {{"ButtonLayout", 3}}, 1, 5, 2, 3},
        SetterCase{"ButtonLayout ignores an unknown value", {{"ButtonLayout", 2}, {"ButtonLayout", 9}}, 1, 5, 2, 2}),
    [](const testing::TestParamInfo<SetterCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and the names must be
        // unique: "Margin 2 is ignored" becomes "Margin_2_is_ignored". The cast is needed because
        // isalnum() is undefined for negative char values.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

struct RepaintCase {
    const char* label;
    std::function<void(TIEButton&)> write;
    bool repaints;
};

TEST_F(ButtonTest, SettersRepaintByTheirRules)
{
    // The cases run one after another on the same button, so each "new" value is worked out from
    // the current one. BorderWidth % 10 + 1 takes 1 to 2 and 10 to 1, and NumGlyphs % 3 + 1 takes
    // 2 to 3 and 3 to 1: in range, and different from before.
    const std::vector<RepaintCase> cases = {
        {"same caption", [](TIEButton& b) { b.setCaption(b.Caption()); }, true},
        {"new caption", [](TIEButton& b) { b.setCaption("Go"); }, true},
        {"glyph", [](TIEButton& b) { b.setGlyph(solidStrip(2, 5, 5)); }, false},
        {"glyph from a pixmap", [](TIEButton& b) { b.setGlyph(QPixmap(4, 4)); }, false},
        {"same BorderWidth", [](TIEButton& b) { b.setBorderWidth(b.BorderWidth()); }, false},
        {"BorderWidth out of range", [](TIEButton& b) { b.setBorderWidth(11); }, false},
        {"new BorderWidth", [](TIEButton& b) { b.setBorderWidth(b.BorderWidth() % 10 + 1); }, true},
        {"same Margin", [](TIEButton& b) { b.setMargin(b.Margin()); }, false},
        {"new Margin", [](TIEButton& b) { b.setMargin(b.Margin() + 1); }, true},
        {"same NumGlyphs", [](TIEButton& b) { b.setNumGlyphs(b.NumGlyphs()); }, false},
        {"new NumGlyphs", [](TIEButton& b) { b.setNumGlyphs(b.NumGlyphs() % 3 + 1); }, true},
        {"same layout", [](TIEButton& b) { b.setButtonLayout(b.ButtonLayout()); }, false},
        {"new layout", [](TIEButton& b) { b.setButtonLayout(TIEButton::blCaptionTop); }, true},
        {"same TransparentColor", [](TIEButton& b) { b.setTransparentColor(b.TransparentColor()); }, false},
        {"new TransparentColor", [](TIEButton& b) { b.setTransparentColor(0x00FF80FF); }, true},
        {"new Color", [](TIEButton& b) { b.setColor(clGreen); }, true},
        {"disabled", [](TIEButton& b) { b.setEnabled(false); }, true},
    };
    PaintCounter counter(button);
    for (const RepaintCase& c : cases) {
        // Lets the repaints caused by restoring the enabled state and colour after the previous
        // case happen before the count is cleared; otherwise they would be charged to this case.
        settle();
        counter.paints = 0;
        c.write(*button);
        settle();
        EXPECT_EQ(counter.paints > 0, c.repaints) << c.label;
        button->setEnabled(true);
        button->setColor(faceColour);
    }
}

// Looks of a 25 × 25 button with a strip of 10 × 10 images at (7, 7).
class ButtonLooks : public ButtonTest, public testing::WithParamInterface<int> {};

TEST_P(ButtonLooks, ShowTheirImageAndFrame)
{
    const int numGlyphs = GetParam();
    button->setNumGlyphs(numGlyphs);
    button->setGlyph(solidStrip(numGlyphs, 10, 10));
    button->update();
    settle();

    QImage image = shown();
    // At rest the last image of the strip shows, whatever their number. The picture starts at (25
    // - 10) / 2 = 7 and covers pixels 7 to 16, so 6 and 17 are face.
    EXPECT_EQ(at(image, 7, 7), stripColour(numGlyphs)) << "resting";
    EXPECT_EQ(at(image, 16, 16), stripColour(numGlyphs)) << "resting";
    EXPECT_EQ(at(image, 6, 6), faceColour);
    EXPECT_EQ(at(image, 17, 17), faceColour);
    EXPECT_EQ(outerRing(image), flat()) << "resting";

    pointerOver();
    image = shown();
    EXPECT_EQ(at(image, 12, 12), stripColour(1)) << "hot";
    EXPECT_EQ(outerRing(image), raised()) << "hot";

    press();
    image = shown();
    EXPECT_EQ(at(image, 12, 12), stripColour(1)) << "pressed keeps the picture";
    EXPECT_EQ(outerRing(image), sunken()) << "pressed";
    release();

    button->setEnabled(false);
    settle();
    image = shown();
    // Disabled takes image 2 where there is one, so with three images it differs from both the hot
    // and the resting look. The pointer is still over the button, yet no raised frame may show.
    EXPECT_EQ(at(image, 12, 12), stripColour(numGlyphs > 1 ? 2 : 1)) << "disabled";
    EXPECT_EQ(outerRing(image), outline()) << "disabled";
    EXPECT_EQ(at(image, 1, 1), faceColour) << "disabled has no frame inside the outline";
}

INSTANTIATE_TEST_SUITE_P(Button, ButtonLooks, testing::Values(1, 2, 3));

TEST_F(ButtonTest, ImagesOfAnUnevenStripAreCutFromBothEnds)
{
    // 71 columns in two images: 35 each, the resting one taken from the right edge.
    button->resize(45, 20);
    button->setGlyph(columnStrip(71, 10));
    button->update();
    settle();
    const int left = (45 - 35) / 2;
    // Reads which strip column was drawn first, from the red channel, after checking that 35
    // consecutive columns follow it and that face colour borders them on both sides.
    auto firstColumn = [&](const QImage& image) {
        for (int i = 0; i < 35; ++i)
            EXPECT_EQ(image.pixelColor(left + i, 10).red(), image.pixelColor(left, 10).red() + i);
        EXPECT_EQ(at(image, left - 1, 10), faceColour);
        EXPECT_EQ(at(image, left + 35, 10), faceColour);
        return image.pixelColor(left, 10).red();
    };
    // Counted from the left, the images start at columns 0 and 35. The resting one is measured
    // from the right edge, 71 - 35 = 36, so the spare column is skipped and the resting and
    // disabled looks differ even with two images.
    EXPECT_EQ(firstColumn(shown()), 36) << "resting";
    pointerOver();
    EXPECT_EQ(firstColumn(shown()), 0) << "hot";
    button->setEnabled(false);
    settle();
    EXPECT_EQ(firstColumn(shown()), 35) << "disabled";
}

TEST_F(ButtonTest, MainWindowButtonDrawsItsPictureInsideTheOneRing)
{
    constexpr Colour outlineKey = 0x00FF80FF;
    button->setGeometry(20, 30, 37, 27);
    button->setColor(clBtnFace);
    button->setTransparentColor(outlineKey);
    button->setGlyph(solidStrip(2, 35, 25));
    button->update();
    settle();

    // The picture is 2 pixels smaller than the button each way, so it fills columns 1 to 35 and
    // rows 1 to 25 and leaves one ring for the frame. A failed ASSERT leaves only this lambda; the
    // test goes on.
    auto checkPicture = [&](const QImage& image, Colour colour) {
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 35; ++x)
                ASSERT_EQ(at(image, x, y), colour) << x << "," << y;
    };
    QImage image = shown();
    checkPicture(image, stripColour(2));
    for (int x = 0; x < 37; ++x) {
        EXPECT_EQ(at(image, x, 0), ColorToRGB(clBtnFace));
        EXPECT_EQ(at(image, x, 26), ColorToRGB(clBtnFace));
    }

    pointerOver();
    image = shown();
    checkPicture(image, stripColour(1));
    EXPECT_EQ(outerRing(image), raised());
    // The top left corner is highlight, while the top right and bottom left corners, shared by a
    // light and a dark side, go to the shadow.
    EXPECT_EQ(at(image, 0, 0), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(at(image, 36, 0), ColorToRGB(clBtnShadow));
    EXPECT_EQ(at(image, 0, 26), ColorToRGB(clBtnShadow));
}

TEST_F(ButtonTest, TransparentColourShowsTheButtonColour)
{
    QImage strip = solidStrip(2, 10, 10);
    // Column 13 of the strip is column 3 of image 2, the resting one. Drawn from (7, 7), that
    // pixel lands at (10, 11) on the button, and a neighbour in the same image has to keep its
    // colour.
    strip.setPixelColor(13, 4, toQColor(0x00FF80FF));
    button->setTransparentColor(0x00FF80FF);
    button->setGlyph(strip);
    button->update();
    settle();
    const QImage image = shown();
    EXPECT_EQ(at(image, 7 + 3, 7 + 4), faceColour);
    EXPECT_EQ(at(image, 7 + 4, 7 + 4), stripColour(2));
}

// Bounding box of the pixels of one colour (or of every colour but the face colour).
QRect inkBox(const QImage& image, std::function<bool(Colour)> isInk)
{
    // The outermost ring is left out so that a frame does not count as ink. With no ink at all the
    // box stays empty, which callers can test for.
    QRect box;
    for (int y = 1; y < image.height() - 1; ++y)
        for (int x = 1; x < image.width() - 1; ++x)
            if (isInk(at(image, x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

QPoint captionPlace(const TIEButton& button)
{
    // Works out the corner of the text rectangle independently of the button. The font must be set
    // up without antialiasing, as text widths could otherwise differ from those of the drawn
    // caption.
    QFont font = button.font();
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(button.Caption());
    const int th = metrics.height();
    const int w = button.width();
    const int h = button.height();
    const int m = button.Margin();
    switch (button.ButtonLayout()) {
    case TIEButton::blCaptionCenter: return {(w - tw) / 2, (h - th) / 2};
    case TIEButton::blCaptionLeft: return {m, (h - th) / 2};
    case TIEButton::blCaptionRight: return {w - tw - m, (h - th) / 2};
    case TIEButton::blCaptionTop: return {(w - tw) / 2, m};
    case TIEButton::blCaptionBottom: return {(w - tw) / 2, h - th - m};
    }
    return {};
}

TEST_F(ButtonTest, CaptionGoesWhereTheLayoutSays)
{
    button->resize(100, 60);
    button->setCaption("Hi");
    const auto notFace = [](Colour c) { return c != faceColour; };

    settle();
    const QRect centre = inkBox(shown(), notFace);
    ASSERT_FALSE(centre.isEmpty());
    // Ink does not begin exactly at the corner of the text rectangle. The gap is measured once in
    // the centred layout and must then be the same in the other four, which checks their places
    // without knowing the shapes of the letters.
    const QPoint inkOffset = centre.topLeft() - captionPlace(*button);
    EXPECT_GE(inkOffset.x(), 0);
    EXPECT_LE(inkOffset.x(), 3);

    for (auto layout : {TIEButton::blCaptionLeft, TIEButton::blCaptionRight,
                        TIEButton::blCaptionTop, TIEButton::blCaptionBottom}) {
        button->setButtonLayout(layout);
        settle();
        const QRect box = inkBox(shown(), notFace);
        EXPECT_EQ(box.topLeft() - captionPlace(*button), inkOffset) << layout;
        EXPECT_EQ(box.size(), centre.size()) << layout;
    }
}

TEST_F(ButtonTest, CaptionLeftPutsThePictureAtTheRightMargin)
{
    button->resize(100, 30);
    button->setButtonLayout(TIEButton::blCaptionLeft);
    button->setGlyph(solidStrip(2, 10, 10));
    button->update();
    settle();
    const QImage image = shown();
    EXPECT_EQ(captionPlace(*button).x(), 5);
    // The picture's right edge stands one margin from the button's: 100 - 5 - 10 = 85, so it
    // covers columns 85 to 94.
    EXPECT_EQ(at(image, 94, 15), stripColour(2));
    EXPECT_EQ(at(image, 85, 15), stripColour(2));
    EXPECT_EQ(at(image, 95, 15), faceColour);
    EXPECT_EQ(at(image, 84, 15), faceColour);
}

TEST_F(ButtonTest, DisabledCaptionIsEngraved)
{
    const Colour grey = ColorToRGB(clGrayText);
    // The two copies are told apart by colour alone, so grey has to differ from both white and the
    // face.
    ASSERT_NE(grey, clWhite);
    ASSERT_NE(grey, faceColour);
    button->resize(100, 40);
    button->setCaption("Hi");
    settle();
    const QRect enabled = inkBox(shown(), [](Colour c) { return c != faceColour; });

    button->setEnabled(false);
    settle();
    const QImage image = shown();
    const QRect greyBox = inkBox(image, [&](Colour c) { return c == grey; });
    const QRect whiteBox = inkBox(image, [](Colour c) { return c == clWhite; });
    // The grey copy stays where the enabled caption was, and the white one lies a pixel to the
    // right and below.
    EXPECT_EQ(greyBox, enabled);
    EXPECT_EQ(whiteBox, greyBox.translated(1, 1));
    EXPECT_EQ(outerRing(image), outline());
    const QRect anyInk = inkBox(image, [](Colour c) { return c != faceColour; });
    EXPECT_EQ(anyInk, greyBox | whiteBox) << "nothing but the two copies is drawn";
}

TEST_F(ButtonTest, HintShowsAsToolTipOnlyWithShowHint)
{
    button->setProperty("Hint", QString("Play"));
    EXPECT_TRUE(button->toolTip().isEmpty());
    button->setProperty("ShowHint", true);
    EXPECT_EQ(button->toolTip(), "Play");
    button->setHint("Stop");
    EXPECT_EQ(button->toolTip(), "Stop");
    button->setShowHint(false);
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_EQ(button->Hint(), "Stop");
}

enum class Step { Over, Press, Release, RightPress, RightRelease, DragOut, DragIn, ReleaseOutside, Double };

struct ClickCase {
    const char* label;
    // Each step carries the frame expected after it, as a function and not a value, so the palette
    // is read when the comparison is made.
    std::vector<std::pair<Step, FrameColours (*)()>> steps;
    int clicks;
};

TEST_F(ButtonTest, ClickPath)
{
    const std::vector<ClickCase> cases = {
        {"left click", {{Step::Over, raised}, {Step::Press, sunken}, {Step::Release, raised}}, 1},
        {"right click sinks without a click",
         {{Step::Over, raised}, {Step::RightPress, sunken}, {Step::RightRelease, raised}}, 0},
        {"press, leave, release outside",
         {{Step::Over, raised}, {Step::Press, sunken}, {Step::DragOut, flat}, {Step::ReleaseOutside, flat}}, 0},
        {"drag back in, then release",
         {{Step::Over, raised}, {Step::Press, sunken}, {Step::DragOut, flat}, {Step::DragIn, raised},
          {Step::Release, raised}}, 1},
        {"double click clicks once",
         {{Step::Over, raised}, {Step::Press, sunken}, {Step::Release, raised}, {Step::Double, sunken},
          {Step::Release, raised}}, 1},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.label);
        pointerAway();
        int clicks = 0;
        // The lambda refers to a counter that lives for one case only, so it is disconnected at
        // the end of the loop body; otherwise the next case would also call it with a dead
        // reference.
        const auto connection = QObject::connect(button, &TIEButton::clicked, [&] { ++clicks; });
        for (const auto& [step, frame] : c.steps) {
            switch (step) {
            case Step::Over: pointerOver(); break;
            case Step::Press: press(); break;
            case Step::Release: release(); break;
            case Step::RightPress: press(Qt::RightButton); break;
            case Step::RightRelease: release(Qt::RightButton); break;
            case Step::DragOut: dragTo(QPoint(-5, 3)); break;
            case Step::DragIn: dragTo(QPoint(3, 3)); break;
            case Step::ReleaseOutside: release(Qt::LeftButton, QPoint(-5, 3)); break;
            case Step::Double: mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, centre()); break;
            }
            // No settle() stands between a sent mouse event and this grab: the new frame must be
            // on the window once the event has been handled.
            EXPECT_EQ(outerRing(shown()), frame()) << "after step " << static_cast<int>(step);
        }
        EXPECT_EQ(clicks, c.clicks);
        QObject::disconnect(connection);
    }
}

TEST_F(ButtonTest, ALatchedButtonStaysSunkWithADottedFaceAndItsPictureMovedIn)
{
    button->resize(24, 20);
    button->setNumGlyphs(1);
    button->setGlyph(solidStrip(1, 8, 8));
    // At 24 × 20 the 8 × 8 picture starts at (8, 6). Latched it starts at (9, 7), so pixel (8, 6)
    // is the one that must change.
    const QImage resting = painted();
    button->setDown(true);
    settle();
    const QImage latched = shown();
    EXPECT_EQ(outerRing(latched), sunken());
    // The picture a pixel down and right: its first column and row are face now.
    EXPECT_EQ(at(resting, 8, 6), stripColour(1));
    EXPECT_NE(at(latched, 8, 6), stripColour(1));
    EXPECT_EQ(at(latched, 9, 7), stripColour(1));
    // The face between the frame and the picture is dotted with the highlight colour.
    int highlight = 0;
    // Six pixels of one row are counted. Some but not all must be highlight, which a plain face or
    // a solid highlight fill would fail.
    for (int x = 2; x < 8; ++x)
        highlight += at(latched, x, 2) == ColorToRGB(clBtnHighlight);
    EXPECT_GT(highlight, 0);
    EXPECT_LT(highlight, 6);

    pointerOver();
    EXPECT_EQ(outerRing(shown()), sunken()) << "under the pointer too";
    int clicks = 0;
    QObject::connect(button, &TIEButton::clicked, [&] { ++clicks; });
    press();
    release();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(button->Down()) << "a click leaves the latch to the owner";
    EXPECT_EQ(outerRing(shown()), sunken());
    button->setDown(false);
    pointerAway();
    EXPECT_EQ(outerRing(shown()), flat());
}

TEST_F(ButtonTest, DraggingBackInShowsTheHotPicture)
{
    button->setGlyph(solidStrip(2, 10, 10));
    pointerOver();
    press();
    dragTo(QPoint(-5, 3));
    settle();
    EXPECT_EQ(at(shown(), 12, 12), stripColour(2));
    dragTo(QPoint(3, 3));
    settle();
    EXPECT_EQ(at(shown(), 12, 12), stripColour(1));
    EXPECT_EQ(outerRing(shown()), raised());
    release();
}

TEST_F(ButtonTest, StaysSunkWhileTheClickHandlerShowsADialog)
{
    pointerOver();
    QImage duringDialog;
    bool dialogShown = false;
    // exec() runs a nested event loop inside the click, so release() returns only after the dialog
    // has closed. The timer fires in that loop, takes the picture and rejects the dialog; without
    // it the test would hang. The dialog stands at (400, 400), clear of the host, so it does not
    // cover the button being grabbed.
    QObject::connect(button, &TIEButton::clicked, [&] {
        QDialog dialog(host.get());
        dialog.setModal(true);
        dialog.setGeometry(400, 400, 80, 60);
        QTimer::singleShot(50, &dialog, [&] {
            dialogShown = dialog.isVisible();
            duringDialog = shown();
            dialog.reject();
        });
        dialog.exec();
    });
    press();
    release();
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(outerRing(duringDialog), sunken());
    EXPECT_EQ(outerRing(shown()), raised()) << "the release redraws the frame after the handler";
    EXPECT_TRUE(button->isMouseInside());
}

TEST_F(ButtonTest, PointerLeftDuringTheDialogGivesTheFlatFrameAfterIt)
{
    pointerOver();
    QObject::connect(button, &TIEButton::clicked, [&] {
        QDialog dialog(host.get());
        dialog.setModal(true);
        dialog.setGeometry(400, 400, 80, 60);
        QTimer::singleShot(50, &dialog, [&] {
            // The pointer leaves in the middle of the click, so the frame drawn after the handler
            // has to go by where the pointer is then, not where it was at the press.
            pointerAway();
            dialog.reject();
        });
        dialog.exec();
    });
    press();
    release();
    settle();
    EXPECT_FALSE(button->isMouseInside());
    EXPECT_EQ(outerRing(shown()), flat());
}

TEST_F(ButtonTest, RepaintWhileHeldShowsHot)
{
    pointerOver();
    press();
    ASSERT_EQ(outerRing(shown()), sunken());
    // The sunken frame comes from the press itself. A repaint goes by the pointer being inside and
    // draws the raised one, although the mouse button is still held.
    button->update();
    settle();
    EXPECT_EQ(outerRing(shown()), raised());
    release();
}

TEST_F(ButtonTest, EnteringWhileDisabledDrawsNothingUntilEnabled)
{
    button->setGlyph(solidStrip(2, 10, 10));
    button->setEnabled(false);
    settle();
    // Installed after the paint caused by disabling, so that only the enter could be counted. The
    // button still records that the pointer is inside, which gives it the hot look as soon as it
    // is enabled.
    PaintCounter counter(button);
    pointerOver();
    EXPECT_TRUE(button->isMouseInside());
    EXPECT_EQ(counter.paints, 0);
    button->setEnabled(true);
    settle();
    EXPECT_EQ(outerRing(shown()), raised());
    EXPECT_EQ(at(shown(), 12, 12), stripColour(1));
}

TEST_F(ButtonTest, NewGlyphShowsAtTheNextRepaint)
{
    button->setGlyph(solidStrip(2, 10, 10));
    button->update();
    settle();
    QImage other = solidStrip(2, 10, 10);
    other.fill(Qt::white);
    button->setGlyph(other);
    other.fill(Qt::black); // the button keeps its own copy
    settle();
    // The old picture is still on the window, since setGlyph() asks for no repaint. The enter
    // below causes one and shows the new white strip; black there would mean that the button
    // shared the caller's image.
    EXPECT_EQ(at(shown(), 12, 12), stripColour(2));
    pointerOver();
    settle();
    EXPECT_EQ(at(shown(), 12, 12), clWhite);
}

TEST_F(ButtonTest, TheFocusComesByTabOnlyShowsOnlyThenAndReturnOrSpaceClicks)
{
    // Tab goes through the widgets in order of creation and wraps round, so from this second
    // button it comes to the first, and from the first it goes on to this one.
    auto* before = new TIEButton(host.get());
    before->move(60, 30);
    before->setColor(faceColour);
    before->show();
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    int clicks = 0;
    QObject::connect(button, &TIEButton::clicked, [&] { ++clicks; });
    host->setFocus();
    // The plain look to compare with, taken with the pointer away and the focus elsewhere. The
    // pointer is moved off again before later comparisons, as the hot frame would also make a
    // difference.
    const QImage plain = painted();

    pointerOver();
    press();
    release();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button->hasFocus()) << "a click takes no focus";
    pointerAway();

    // A focus that came otherwise than by Tab (the window's activation) is not drawn.
    for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::OtherFocusReason, Qt::MouseFocusReason}) {
        button->setFocus(reason);
        ASSERT_TRUE(button->hasFocus());
        EXPECT_FALSE(button->showsFocus()) << reason;
        EXPECT_EQ(painted(), plain) << reason;
    }
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_TRUE(button->showsFocus());
    const QImage focused = painted();
    EXPECT_NE(focused, plain);
    // Inside the frame only: the outer ring of pixels stays as it was.
    for (int x = 0; x < plain.width(); ++x) {
        EXPECT_EQ(focused.pixel(x, 0), plain.pixel(x, 0));
        EXPECT_EQ(focused.pixel(x, plain.height() - 1), plain.pixel(x, plain.height() - 1));
    }
    // Another window comes and goes: the focus comes back as it was, drawn.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(button, &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(button, &in);
    EXPECT_TRUE(button->showsFocus());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int clicks;
    } keys[] = {
        {Qt::Key_Return, Qt::NoModifier, 1}, {Qt::Key_Enter, Qt::KeypadModifier, 1}, {Qt::Key_Space, Qt::NoModifier, 1},
        {Qt::Key_Return, Qt::ControlModifier, 0}, {Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const auto& k : keys) {
        // The counter runs on through all keys, so each is judged by its difference. Enter on the
        // keypad carries KeypadModifier and must still click, while Control with Return must not.
        const int was = clicks;
        QTest::keyClick(button, k.key, k.modifiers);
        EXPECT_EQ(clicks - was, k.clicks) << k.key;
    }
    QTest::keyClick(button, Qt::Key_Tab);
    EXPECT_FALSE(button->hasFocus());
    EXPECT_EQ(painted(), plain) << "the focus gone, the look is the plain one";
}

TEST_F(ButtonTest, ClickHandlerMayDeleteTheButton)
{
    // Turns null when the button is destroyed, which proves that the handler's delete really ran.
    // The button's release code may touch none of its own members after the signal returns.
    QPointer<TIEButton> watched(button);
    QObject::connect(button, &TIEButton::clicked, [&] {
        delete button;
        button = nullptr;
    });
    // The handler sets the fixture's pointer to null, so the receiver is kept in a local. The
    // event is built in full before it is sent, while the button still exists.
    TIEButton* target = button;
    pointerOver();
    press();
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(centre()),
                   QPointF(target->mapToGlobal(centre())), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(target, &up);
    EXPECT_TRUE(watched.isNull());
}

} // namespace
