// The main window's dress: the layout's settings of its LED labels and buttons, their
// colours on screen, and the pictures kept with the layout.
#include "platform/colour.h"
#include "windows/form1.h"

#include "windows/form1_support.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

// The pictures are resources of the player library; the window registers them, and so
// does this, for the tests that look at them without a window.
static void registerPictures()
{
    // Q_INIT_RESOURCE declares an external function, so it cannot be expanded inside a namespace;
    // this helper therefore stands at global scope, ahead of the unnamed namespace.
    Q_INIT_RESOURCE(tonvik);
}

namespace {

// Colours are written with blue in the high byte and red in the low one, 0x00BBGGRR: this value is
// red 0x80, green 0xFF, blue 0xFF. Read as RGB it would be a pale yellow.
constexpr Colour lightCyan = 0x00FFFF80;
constexpr Colour darkGreen = 0x00004000;

// Turns a layout colour into the form the pixel sets hold. QColor::rgb() gives alpha 0xFF, which
// is why the pixel readers here force the same alpha before comparing.
QRgb rgbOf(Colour colour)
{
    return toQColor(colour).rgb();
}

// Collects the distinct colours of an image as opaque values, so that a set can be compared whole
// with one built by rgbOf. An empty image gives an empty set.
QSet<QRgb> coloursOf(const QImage& image)
{
    QSet<QRgb> colours;
    // One common format first: a grab and a palette bitmap may store their pixels differently, and
    // the sets must not depend on that.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            colours.insert(rgb.pixel(x, y) | 0xFF000000u);
    return colours;
}

// Reads four bytes, lowest first, as BMP headers store them: 46 00 00 00 gives 70. The caller must
// make sure that at + 3 lies inside the array.
std::uint32_t le32(const QByteArray& bytes, int at)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down, shifting the earlier ones up. The cast to an unsigned byte
    // keeps a char of 0x80 or more from being sign-extended over the bits already gathered.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
}

class Form1PanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before makeWindow, so that a configuration path looked up while the window is
        // built already falls in the temporary directory.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // The factory below captures these shared pointers by value and not the fixture, so it
        // stays valid by itself. Every device it makes works on the same state and the same set of
        // refusals, which starts empty.
        auto state = device;
        auto refused = std::make_shared<std::set<std::string>>();
        form = makeWindow([state, refused] { return std::make_unique<PickyFakeDevice>(state, refused); },
                                        QStringLiteral("/music/Song.mid"));
    }

    // Declared first and so destroyed last: the directory is still there while the window is being
    // torn down.
    QTemporaryDir m_config;
    // The tests steer the fake device through this state, setting a length or position and then
    // calling the window's timer methods by hand.
    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    ErrorBoxRecorder errors;
    std::unique_ptr<TForm1> form;
};

TEST_F(Form1PanelTest, LedLabelsHaveTheirPlacesColumnsAndColours)
{
    // A column is 17 pixels wide: 11 columns make 187, two make 34. The time cells are not laid
    // exactly end to end: LEDLabel1 ends at 229 + 17 = 246 while SekundySkladby starts at 245, so
    // take the positions from the table and don't compute them from one another.
    const struct {
        const char* name;
        QRect geometry;
        int columns;
        Colour lit;
    } cases[] = {
        {"Nazev_tit", {8, 8, 187, 30}, 11, lightCyan},   {"Mod_tit", {8, 38, 187, 30}, 11, lightCyan},
        {"Cas_tit", {8, 68, 187, 30}, 11, lightCyan},    {"Nazev", {195, 8, 187, 30}, 11, clYellow},
        {"Mode", {195, 38, 187, 30}, 11, clLime},        {"MinutySkladby", {195, 67, 34, 30}, 2, clLime},
        {"LEDLabel1", {229, 67, 17, 30}, 1, clLime},     {"SekundySkladby", {245, 67, 34, 30}, 2, clLime},
        {"Lomitka", {281, 67, 17, 30}, 1, clLime},       {"CelkMinuty", {300, 67, 34, 30}, 2, clLime},
        {"LEDLabel2", {333, 67, 17, 30}, 1, clLime},     {"CelkSekundy", {348, 67, 34, 30}, 2, clLime},
    };
    for (const auto& c : cases) {
        const TLEDLabel* label = led(*form, c.name);
        EXPECT_EQ(label->geometry(), c.geometry) << c.name;
        EXPECT_EQ(label->Columns(), c.columns) << c.name;
        EXPECT_EQ(label->Rows(), 1) << c.name;
        EXPECT_EQ(label->LitColor(), c.lit) << c.name;
        EXPECT_EQ(label->UnlitColor(), darkGreen) << c.name;
        EXPECT_EQ(label->BackColor(), clBlack) << c.name;
        EXPECT_EQ(label->SegmentSize(), 2) << c.name;
        EXPECT_FALSE(label->DrawOnScreen()) << c.name;
    }
    EXPECT_EQ(led(*form, "Nazev_tit")->Caption(), "Track name:");
    EXPECT_EQ(led(*form, "Mod_tit")->Caption(), "track mode:");
    EXPECT_EQ(led(*form, "Cas_tit")->Caption(), "TRACK TIME:");
    EXPECT_EQ(led(*form, "LEDLabel1")->Caption(), ":");
    EXPECT_EQ(led(*form, "Lomitka")->Caption(), "/");
}

TEST_F(Form1PanelTest, AScreenReaderReadsEachTitleWithItsDisplayTheTimeAsOneTextThenTheButtons)
{
    // Lengths and positions are in milliseconds, so 10'000 and 2'000 are read out as 0:10 and
    // 0:02. The length is set before the file is opened, the position before the timers bring the
    // display up to date.
    device->lengthForFiles = 10'000;
    form->openFile(QStringLiteral("/music/Ten.mid"));
    device->positionMs = 2'000;
    form->Timer1Timer();
    form->Timer2Timer();
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(panel, nullptr);
    // The whole list is compared, so an additional, missing or reordered child fails the test. The
    // spoken titles differ from the captions on screen, "Track time" against "TRACK TIME:".
    QStringList read;
    for (int i = 0; i < panel->childCount(); ++i)
        read << panel->child(i)->text(QAccessible::Name);
    EXPECT_EQ(read, (QStringList{"Track name", "Ten.mid", "Track mode", "Playing", "Track time", "0:02 of 0:10",
                                 "Open", "Play", "Pause", "Stop", "Volume Control", "Settings", "About", "Exit",
                                 QString::fromUtf8("© 2026 Velmora")}));

    // Each title labels the display after it, and the display is labelled by it.
    for (int i = 0; i < 6; i += 2) {
        QAccessibleInterface* title = panel->child(i);
        QAccessibleInterface* shown = panel->child(i + 1);
        // The flag tells the part played by the object returned: Labelled asks the title for what
        // it labels, and Label below asks the display for its title. Both directions are checked,
        // as one could be present without the other.
        const auto labelled = title->relations(QAccessible::Labelled);
        ASSERT_EQ(labelled.size(), 1) << read[i].toStdString();
        EXPECT_EQ(labelled.first().first->object(), shown->object()) << read[i].toStdString();
        const auto labels = shown->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1) << read[i].toStdString();
        EXPECT_EQ(labels.first().first->object(), title->object()) << read[i].toStdString();
        EXPECT_EQ(panel->indexOfChild(shown), i + 1);
    }
    // The time row's other cells are not read apart.
    for (const char* name : {"SekundySkladby", "LEDLabel1", "Lomitka", "CelkMinuty", "LEDLabel2", "CelkSekundy"})
        EXPECT_EQ(panel->indexOfChild(QAccessible::queryAccessibleInterface(led(*form, name))), -1) << name;

    // The time reads as the row shows it, also for a song of hours.
    const struct {
        const char* fields[4];
        const char* reading;
    } times[] = {
        {{"00", "00", "00", "00"}, "0:00 of 0:00"},
        {{"03", "07", "12", "59"}, "3:07 of 12:59"},
        {{"99", "59", "99", "59"}, "99:59 of 99:59"},
    };
    for (const auto& t : times)
        EXPECT_EQ(TForm1::timeReading(t.fields[0], t.fields[1], t.fields[2], t.fields[3]), t.reading);
}

TEST_F(Form1PanelTest, OnlyTheTrackNameScrollsAndItsCaptionKeepsTheName)
{
    for (const char* name : {"Nazev_tit", "Mod_tit", "Cas_tit", "Mode", "MinutySkladby", "CelkMinuty"})
        EXPECT_FALSE(led(*form, name)->Scrolling()) << name;
    // Scrolling() is the setting, IsScrolling() whether the text really moves. That takes a
    // caption longer than the 11 columns: "Song.mid" has 8 characters, the name opened below has
    // 25.
    TLEDLabel* track = led(*form, "Nazev");
    EXPECT_TRUE(track->Scrolling());
    EXPECT_FALSE(track->IsScrolling());  // "Song.mid" fits

    form->openFile(QString::fromUtf8("/music/Für Elise (Beethoven).mid"));
    EXPECT_EQ(track->Caption(), QString::fromUtf8("Für Elise (Beethoven).mid"));
    EXPECT_TRUE(track->IsScrolling());
    // The display shows the ü as a plain u, while the caption keeps the name as it was given.
    EXPECT_EQ(track->ShownText(), "Fur Elise (");
    // The first scrollPauseSteps steps leave the text in place; the three after them move it one
    // character each, so "Fur" has gone and 11 characters from the following space are seen.
    for (int i = 0; i < TLEDGadget::scrollPauseSteps + 3; ++i)
        track->ScrollStep();
    EXPECT_EQ(track->ShownText(), " Elise (Bee");
    // The elapsed time, which reads the caption, still counts.
    device->positionMs = 61'000;
    form->Timer2Timer();
    EXPECT_EQ(led(*form, "MinutySkladby")->Caption() + ":" + led(*form, "SekundySkladby")->Caption(), "01:01");
    EXPECT_EQ(track->Caption(), QString::fromUtf8("Für Elise (Beethoven).mid"));
}

TEST_F(Form1PanelTest, ButtonsHaveTheirPlacesHintsAndPictures)
{
    // Buttons are 37 wide and touch within a group; the second group starts 10 pixels after the
    // first, at 184 + 37 + 10 = 231.
    const struct {
        const char* name;
        int left;
        const char* hint;
    } cases[] = {
        {"XOpen", 73, "Open"},     {"XPlay", 110, "Play"},   {"XPause", 147, "Pause"},
        {"XStop", 184, "Stop"},    {"XVolume", 231, "Volume Control"},
        {"XNastav", 268, "Settings"}, {"XInfo", 305, "About"}, {"XExit", 342, "Exit"},
    };
    for (const auto& c : cases) {
        const TIEButton* b = button(*form, c.name);
        EXPECT_EQ(b->geometry(), QRect(c.left, 116, 37, 27)) << c.name;
        EXPECT_EQ(b->Hint(), c.hint) << c.name;
        EXPECT_TRUE(b->ShowHint()) << c.name;
        EXPECT_EQ(b->Color(), clBtnFace) << c.name;
        EXPECT_EQ(b->TransparentColor(), 0x00FF80FF) << c.name;
        EXPECT_EQ(b->NumGlyphs(), 2) << c.name;
        // Two images of 35 by 25 side by side. In a button of 37 by 27 that leaves one pixel
        // around the picture.
        EXPECT_EQ(b->Glyph().size(), QSize(70, 25)) << c.name;
        EXPECT_TRUE(b->Caption().isEmpty()) << c.name;
    }
}

TEST_F(Form1PanelTest, FieldsShowLitAndUnlitColoursOnBlack)
{
    form->Timer1Timer();  // "Playing"
    const QRgb black = rgbOf(clBlack);
    const QRgb unlit = rgbOf(darkGreen);
    const struct {
        const char* name;
        Colour lit;
        bool hasUnlit;  // the colon cells show their two dots and nothing unlit
    } cases[] = {
        {"Nazev_tit", lightCyan, true},  {"Mod_tit", lightCyan, true}, {"Cas_tit", lightCyan, true},
        {"Nazev", clYellow, true},       {"Mode", clLime, true},       {"MinutySkladby", clLime, true},
        {"SekundySkladby", clLime, true}, {"CelkMinuty", clLime, true}, {"CelkSekundy", clLime, true},
        {"Lomitka", clLime, true},       {"LEDLabel1", clLime, false}, {"LEDLabel2", clLime, false},
    };
    for (const auto& c : cases) {
        // The field is really painted here, and the sets must be equal: a stray blended shade
        // fails just as a missing colour does.
        const QSet<QRgb> colours = coloursOf(led(*form, c.name)->grab().toImage());
        QSet<QRgb> expected{black, rgbOf(c.lit)};
        if (c.hasUnlit)
            expected.insert(unlit);
        EXPECT_EQ(colours, expected) << c.name;
    }
}

TEST_F(Form1PanelTest, ButtonAtRestShowsTheCyanOutlineInAFaceColouredFrame)
{
    // At rest the button shows the strip's second image, the outline; the filled symbol belongs to
    // the first.
    const QImage look = button(*form, "XPlay")->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QSet<QRgb> colours = coloursOf(look);
    EXPECT_TRUE(colours.contains(qRgb(0, 255, 255)));
    EXPECT_FALSE(colours.contains(qRgb(0, 255, 0)));  // the green fill is image 1's
    EXPECT_EQ(look.pixel(0, 0) | 0xFF000000u, rgbOf(clBtnFace));
    // The last pixel of a 37 by 27 button, the corner opposite to (0, 0).
    EXPECT_EQ(look.pixel(36, 26) | 0xFF000000u, rgbOf(clBtnFace));
}

TEST_F(Form1PanelTest, BadgeAndNoticeSitBelowTheTitles)
{
    const auto* badge = control<QLabel>(*form, "Image1");
    EXPECT_EQ(badge->geometry(), QRect(7, 100, 62, 44));
    EXPECT_EQ(badge->pixmap().size(), QSize(60, 43));
    // The label is slightly larger than its 60 by 43 picture, so scaling the contents would
    // stretch it.
    EXPECT_FALSE(badge->hasScaledContents());
    const auto* notice = control<QLabel>(*form, "Label1");
    EXPECT_EQ(notice->geometry(), QRect(66, 101, 137, 13));
    EXPECT_TRUE(notice->text().contains(QStringLiteral("Velmora")));
    EXPECT_FALSE(notice->text().contains(QLatin1Char('\n')));
}

// --- the pictures ---------------------------------------------------------------------------

struct StripCase {
    const char* file;
    std::vector<Colour> fills;  // colours image 1 shows besides cyan and black
};

TEST(Form1Pictures, ButtonStripsAreOutlineAndFilledSymbols)
{
    const StripCase cases[] = {
        {"xopen.bmp", {0x00008080}}, {"xplay.bmp", {0x0000FF00}},  {"xpause.bmp", {0x0000FFFF}},
        {"xstop.bmp", {0x000000FF}}, {"xvolume.bmp", {0x007F7F7F, 0x000000FF}},
        {"xnastav.bmp", {0x00626262}}, {"xinfo.bmp", {0x00FF0000}}, {"xexit.bmp", {0x000000FF}},
    };
    // These tests make no window that would have registered the pictures, so without this call the
    // ":/" paths might not open.
    registerPictures();
    const QRgb black = qRgb(0, 0, 0);
    const QRgb cyan = rgbOf(0x00FFFF00);
    for (const auto& c : cases) {
        QFile file(QStringLiteral(":/") + QString::fromLatin1(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        const QByteArray bytes = file.readAll();
        // 8 bits per pixel, 256-entry palette, uncompressed, bottom-up: 2878 bytes.
        ASSERT_EQ(bytes.size(), 2878) << c.file;
        EXPECT_EQ(bytes.left(2), "BM") << c.file;
        EXPECT_EQ(le32(bytes, 18), 70u) << c.file;
        // A top-down bitmap stores its height as a negative number, which le32 would return as a
        // huge unsigned value instead of 25.
        EXPECT_EQ(le32(bytes, 22), 25u) << c.file;  // positive height: bottom-up
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[28]), 8) << c.file;
        EXPECT_EQ(le32(bytes, 30), 0u) << c.file;

        const QImage strip = QImage::fromData(bytes, "BMP");
        ASSERT_EQ(strip.size(), QSize(70, 25)) << c.file;
        // The right half is the image without a fill, so it must hold exactly black and cyan; the
        // left half adds the fills of the table.
        const QSet<QRgb> outline = coloursOf(strip.copy(35, 0, 35, 25));
        EXPECT_EQ(outline, (QSet<QRgb>{black, cyan})) << c.file;
        QSet<QRgb> filled{black, cyan};
        for (Colour fill : c.fills)
            filled.insert(rgbOf(fill));
        EXPECT_EQ(coloursOf(strip.copy(0, 0, 35, 25)), filled) << c.file;
        // Drawn opaque: no pixel has the buttons' transparent colour.
        EXPECT_FALSE(coloursOf(strip).contains(rgbOf(0x00FF80FF))) << c.file;
    }
}

TEST(Form1Pictures, BadgeAndIconAreSixteenColourBitmaps)
{
    const struct {
        const char* file;
        QSize size;
    } cases[] = {{"badge.bmp", {60, 43}}, {"icon.bmp", {32, 32}}};
    registerPictures();
    for (const auto& c : cases) {
        QFile file(QStringLiteral(":/") + QString::fromLatin1(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[28]), 4) << c.file;
        const QImage image = QImage::fromData(bytes, "BMP");
        EXPECT_EQ(image.size(), c.size) << c.file;
        EXPECT_LE(coloursOf(image).size(), 16) << c.file;
        // More than two colours are asked for as well, so an image that failed to load, whose set
        // is empty, or a plain two-colour one does not pass.
        EXPECT_GT(coloursOf(image).size(), 2) << c.file;
    }
}

} // namespace
