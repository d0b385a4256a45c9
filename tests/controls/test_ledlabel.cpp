// Laying a caption out over the grid of cells: wrapping, line ends, points and commas joining
// the character before them, blank cells and the rows below the text.

#include <gtest/gtest.h>

#include <ostream>

#include <QMetaObject>
#include <QStringList>
#include <QTimer>
#include <QTest>

#include "controls/led/ledfont.h"
#include "controls/led/ledlabel.h"
#include "test_led_support.h"

namespace {

using namespace ledtest;

// One expected cell: "_" blank, "#" background only, ":" the colon mark, "." or "," the
// mark alone, otherwise a character optionally followed by its joined point or comma.
std::string expectedCell(const QString& token)
{
    // Mask 0 is still a cell, with no segment lit; "#" below stands for a place where no cell is
    // drawn at all, and the two must not compare equal.
    if (token == "_")
        return cellOf(0);
    if (token == "#")
        return backgroundCell();
    // The point is bit 0x0002 and the comma bit 0x0001 of a cell's mask. A lone mark is handled
    // here, before the general case takes a token's first character for a glyph.
    if (token == ".")
        return cellOf(0x0002);
    if (token == ",")
        return cellOf(0x0001);
    // The glyph is looked up by its Latin-1 code, so tokens are written in the capitals and signs
    // that the font shows.
    std::uint16_t mask = LedCharMask(static_cast<std::uint8_t>(token.at(0).toLatin1()));
    // A joined mark is one more bit in the same cell: "G." is the mask of G with 0x0002 added. A
    // second character other than a point counts as a comma.
    if (token.size() > 1)
        mask |= token.at(1) == '.' ? 0x0002 : 0x0001;
    return cellOf(mask);
}

// Tokens are parted by exactly one space. Two in a row would give an empty token, and expectedCell
// reads the first character of whatever it gets. The number of tokens must equal the columns, as
// the whole row is compared.
std::vector<std::string> expectedRow(const char* tokens)
{
    std::vector<std::string> row;
    for (const QString& token : QString(tokens).split(' '))
        row.push_back(expectedCell(token));
    return row;
}

// A caption, the grid it is laid out on and the cells it must give. The test reads expected[row]
// for each row, so there must be at least as many strings as rows.
struct LayoutCase {
    const char* what;
    QString caption;
    int columns;
    int rows;
    std::vector<const char*> expected;  // one string of cells a row
};

// Some rows turn on small differences. In "A?." the question mark has no glyph but takes a blank
// cell, and the point joins that cell, so the result is "A ." and not "A _ .". In "1..." the first
// point joins the 1, the second takes the next cell and the third wraps. "AB\rC" on two columns
// leaves no empty row between, although the row was already full when the carriage return came.
const LayoutCase layoutCases[] = {
    {"empty caption", "", 4, 1, {"_ _ _ _"}},
    {"one digit in two cells", "5", 2, 1, {"5 _"}},
    {"two slashed zeros", "00", 2, 1, {"0 0"}},
    {"empty marker", "---EMPTY---", 11, 1, {"- - - E M P T Y - - -"}},
    {"title with a space and a colon", "Track name:", 11, 1, {"T R A C K _ N A M E :"}},
    {"time", "12:34", 5, 1, {"1 2 : 3 4"}},
    {"point joins the letter before it", "SONG.MID", 11, 1, {"S O N G. M I D _ _ _ _"}},
    {"leading point gets a cell of its own", ".5", 4, 1, {". 5 _ _"}},
    {"leading commas", ",,5", 4, 1, {", , 5 _"}},
    {"text longer than the row is cut", "ABCDEFGHIJKLM", 11, 1, {"A B C D E F G H I J K"}},
    {"second point takes the next cell", "1..2", 4, 1, {"1. . 2 _"}},
    {"characters without a glyph are blank cells",
     QString("?=;[]^_{}~@`| ") + QChar(0xBF) + QChar(0xB0) + QChar(0x80) + QChar(1), 18, 1,
     {"_ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _"}},
    {"characters outside Latin-1 without a base letter are blank cells", QString(QChar(0x4E2D)) + "A", 2, 1, {"_ A"}},
    {"letters with marks show their base letters", QString::fromUtf8("Für Elise"), 11, 1,
     {"F U R _ E L I S E _ _"}},
    {"accents of Latin-1 and beyond", QString::fromUtf8("éÿŘčÅ"), 5, 1, {"E Y R C A"}},
    {"a combining mark goes with its letter", QString::fromUtf8("e\u0301A"), 3, 1, {"E A _"}},
    {"letters without a base letter are spelt", QString::fromUtf8("ßæøłđ"), 7, 1, {"S S A E O L D"}},
    {"point after a character without a glyph", "A?.", 4, 1, {"A . _ _"}},
    {"rows below the text are blank", "AB", 4, 2, {"A B _ _", "_ _ _ _"}},
    {"carriage return ends the row", "AB\rC", 4, 2, {"A B _ _", "C _ _ _"}},
    {"line feed takes no cell", "A\nB", 4, 2, {"A B _ _", "_ _ _ _"}},
    {"long caption leaves the last row to the background", "A.B.C.", 2, 3,
     {"A. B.", "C. _", "# #"}},
    {"carriage return after the last row", "ABCD\r", 4, 1, {"A B C D"}},
    {"carriage return on a full row", "AB\rC", 2, 2, {"A B", "C _"}},
    {"text wraps into the next row", "ABC", 2, 2, {"A B", "C _"}},
    {"lower-case letters", "track", 5, 1, {"T R A C K"}},
    // A mark arriving on a full row joins the row's last character.
    {"point on a full row, more rows left", "AB.C", 2, 2, {"A B.", "C _"}},
    {"point on a full row, no row left", "AB.", 2, 1, {"A B."}},
    // A mark after a mark takes a cell of the row, which wraps at the edge.
    {"points after points wrap", "1...", 2, 2, {"1. .", ". _"}},
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.what;
}

class LedLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(LedLayout, ShowsTheCaptionCellByCell)
{
    const LayoutCase& c = GetParam();
    // Two sizes, because the layout must not depend on how large the cells are drawn.
    for (int size : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "SegmentSize " << size);
        TLEDLabel label;
        label.setSegmentSize(size);
        label.setColumns(c.columns);
        label.setRows(c.rows);
        // Three colours of its own, so that the picture can be read back into lit, unlit and
        // background.
        label.setBackColor(backColour);
        label.setLitColor(litColour);
        label.setUnlitColor(unlitColour);
        label.setCaption(c.caption);
        // The caption is drawn once and its rows are then read from the same picture.
        const QImage image = render(label);
        for (int row = 0; row < c.rows; ++row)
            EXPECT_EQ(readRow(image, label, row, c.columns), expectedRow(c.expected[row]))
                << "row " << row + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Captions, LedLayout, testing::ValuesIn(layoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // The description becomes the test's name, so it must stay unique
                             // once spaces and signs have turned into underscores.
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Only the caption varies between two calls, so any difference between the pictures comes from the
// text.
QImage renderTitle(const QString& caption)
{
    TLEDLabel label;
    label.setColumns(11);
    label.setUnlitColor(16384);
    label.setLitColor(16777088);
    label.setCaption(caption);
    return render(label);
}

TEST(LedLabel, LowerCaseTitlesLookLikeCapitals)
{
    // Whole pictures are compared, so a lower-case letter may not differ from its capital in a
    // single pixel.
    EXPECT_EQ(renderTitle("track mode:"), renderTitle("TRACK MODE:"));
    // "TRACK " is drawn alike in "track mode:" and "TRACK TIME:": the first six cells.
    const QRect firstSix(0, 0, 2 + 6 * 17, 30);
    EXPECT_EQ(renderTitle("track mode:").copy(firstSix), renderTitle("TRACK TIME:").copy(firstSix));
    // Guards the comparisons above: if captions were not drawn at all, they would hold as well.
    EXPECT_NE(renderTitle("track mode:"), renderTitle("TRACK TIME:"));
}

// At this size a line cell is 16 wide and 40 high. Stepping by the polygon's 17 and 30 would put
// the second column a pixel off and the second row ten pixels too high.
TEST(LedLabel, LineModeStepsByItsOwnCellSize)
{
    TLEDLabel label;
    label.setDrawMode(TLEDGadget::dmLine);
    label.setColumns(4);
    label.setRows(2);
    label.setBackColor(backColour);
    label.setLitColor(litColour);
    label.setUnlitColor(unlitColour);
    // The carriage return puts the second "1" in the row below, so the second column stays unlit
    // in both rows.
    label.setCaption("1\r1");
    const QImage image = render(label);
    // Cells start at x 2, 18, 34 and 50, rows at y 0 and 40; the centre bar of "1" runs down x 8.
    EXPECT_EQ(classify(image, 2 + 8, 10), 'L');
    EXPECT_EQ(classify(image, 18 + 8, 10), 'u');
    EXPECT_EQ(classify(image, 2 + 8, 40 + 10), 'L');
    EXPECT_EQ(classify(image, 18 + 8, 40 + 10), 'u');
}

TEST(LedLabel, FoldToFontKeepsWhatTheFontHasAndFoldsTheRest)
{
    EXPECT_EQ(TLEDGadget::FoldToFont("Track 1.mid"), "Track 1.mid");
    // Folding can lengthen the text, as "Straße" has six characters and its result seven, so a
    // position in the folded text need not be the same in the caption. Letters the font has keep
    // their case, while the spelt-out ones come in capitals.
    EXPECT_EQ(TLEDGadget::FoldToFont(QString::fromUtf8("Straße Ærø")), "StraSSe AErO");
    // What cannot be folded becomes "?", which has no glyph and so shows as a blank cell.
    EXPECT_EQ(TLEDGadget::FoldToFont(QString::fromUtf8("ﬁne – 中")), "fine - ?");
}

// A label of 11 cells with a caption of 14, scrolling.
struct ScrollingLabel {
    // Scrolling is switched on before the caption is set; the test without scrolling switches it
    // off afterwards, so both orders are covered.
    ScrollingLabel(const QString& caption)
    {
        label.setColumns(11);
        label.setBackColor(backColour);
        label.setLitColor(litColour);
        label.setUnlitColor(unlitColour);
        label.setScrolling(true);
        label.setCaption(caption);
    }
    // Steps the scroll by hand. The label's timers need a running event loop, so none fires
    // between these calls and the offset depends on the count alone.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i)
            label.ScrollStep();
    }
    TLEDLabel label;
};

// Fourteen cells on eleven give the offsets 0 to 3. The scroll waits scrollPauseSteps steps at
// offset 0, takes three steps, waits as long at offset 3, and the next step jumps back to 0
// without scrolling backwards.
TEST(LedLabel, ALongCaptionScrollsCellByCellWithAPauseAtEitherEnd)
{
    ScrollingLabel s("ABCDEFGHIJKLMN");
    ASSERT_TRUE(s.label.IsScrolling());
    EXPECT_EQ(s.label.ShownText(), "ABCDEFGHIJK");
    s.steps(TLEDGadget::scrollPauseSteps);
    EXPECT_EQ(s.label.ShownText(), "ABCDEFGHIJK");  // the pause at the start
    s.steps(1);
    EXPECT_EQ(s.label.ShownText(), "BCDEFGHIJKL");
    // The last offset is 14 - 11 = 3, where the final character stands in the last cell.
    s.steps(2);
    EXPECT_EQ(s.label.ShownText(), "DEFGHIJKLMN");  // the end
    s.steps(TLEDGadget::scrollPauseSteps);
    EXPECT_EQ(s.label.ShownText(), "DEFGHIJKLMN");  // the pause at the end
    s.steps(1);
    EXPECT_EQ(s.label.ShownText(), "ABCDEFGHIJK");  // from the start again
    // The caption, which others read, stays as it was set.
    EXPECT_EQ(s.label.Caption(), "ABCDEFGHIJKLMN");
}

TEST(LedLabel, AScrolledCaptionIsDrawnAsItsShownPart)
{
    ScrollingLabel s(QString::fromUtf8("Für Elise.midi"));  // 13 cells: the point joins its letter
    // Thirteen cells on eleven end at offset 2, so two steps after the pause reach the end.
    s.steps(TLEDGadget::scrollPauseSteps + 2);
    // Twelve characters fill eleven cells here because the point shares one. The text keeps its
    // own letters; folding to capitals happens only in the drawing.
    EXPECT_EQ(s.label.ShownText(), "r Elise.midi");
    EXPECT_EQ(readRow(render(s.label), s.label, 0, 11), expectedRow("R _ E L I S E. M I D I"));
    EXPECT_EQ(s.label.Caption(), QString::fromUtf8("Für Elise.midi"));
}

TEST(LedLabel, TheScrollRunsByItselfAndStartsOverWithANewCaption)
{
    ScrollingLabel s("ABCDEFGHIJKLMN");
    // The one place that waits for the real scroll timer: qWaitFor runs the event loop until the
    // offset moves or ten seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.label.ScrollOffset() > 0; }, 10000));
    s.label.setCaption("ABCDEFGHIJKLMNO");
    EXPECT_EQ(s.label.ScrollOffset(), 0);
    // Scrolling is still switched on, but five cells fit into eleven, so there is nothing to
    // scroll.
    s.label.setCaption("SHORT");
    EXPECT_FALSE(s.label.IsScrolling());
    EXPECT_EQ(s.label.ShownText(), "SHORT");
}

TEST(LedLabel, WithoutScrollingALongCaptionIsCut)
{
    ScrollingLabel s("ABCDEFGHIJKLMN");
    // Switched off with the long caption already in place, so the change has to take effect
    // without a new caption.
    s.label.setScrolling(false);
    EXPECT_FALSE(s.label.IsScrolling());
    EXPECT_EQ(readRow(render(s.label), s.label, 0, 11), expectedRow("A B C D E F G H I J K"));
}

// The passing message: drawn over the cells for its time, the caption untouched, its end
// brought by the label's own timer (driven here by its timeout, not by waiting).
TEST(LedLabel, AMessageShowsOverTheCaptionUntilItsTimerEnds)
{
    struct Case {
        const char* what;
        bool scrolling;
        QString caption;
        // The row after the message has ended and one more scroll step has been taken.
        const char* shownAfter;
    };
    const Case cases[] = {
        {"a caption that fits", false, "Song.mid", "S O N G. M I D _ _ _ _"},
        {"a caption that scrolls", true, "ABCDEFGHIJKLMN", "D E F G H I J K L M N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScrollingLabel s(c.caption);
        // The helper switches scrolling on, so the first case has to switch it off again; the
        // assertion checks this starting point before a message is shown.
        s.label.setScrolling(c.scrolling);
        ASSERT_EQ(s.label.IsScrolling(), c.scrolling);
        EXPECT_FALSE(s.label.IsShowingMessage());

        s.label.ShowMessage("VOL 80");
        EXPECT_TRUE(s.label.IsShowingMessage());
        EXPECT_EQ(s.label.Message(), "VOL 80");
        EXPECT_EQ(s.label.ShownText(), "VOL 80");
        EXPECT_EQ(readRow(render(s.label), s.label, 0, 11), expectedRow("V O L _ 8 0 _ _ _ _ _"));
        EXPECT_EQ(s.label.Caption(), c.caption) << "the caption, which others read, stays";
        // Nothing of this is seen while the message shows, but the caption's offset goes from 0 to
        // 2 underneath.
        s.steps(TLEDGadget::scrollPauseSteps + 2);
        EXPECT_EQ(s.label.ShownText(), "VOL 80") << "a message does not scroll";

        // A second message takes the first one's place and its time starts again.
        s.label.ShowMessage("KEY +2");
        EXPECT_EQ(readRow(render(s.label), s.label, 0, 11), expectedRow("K E Y _ + 2 _ _ _ _ _"));
        QTimer* timer = s.label.messageTimer();
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), TLEDLabel::messageMs);
        // The literal is checked as well, since comparing the interval with the constant would
        // still pass if the constant changed.
        EXPECT_EQ(TLEDLabel::messageMs, 1500);

        // Raises the timer's signal by name, as Qt does not let outside code emit timeout
        // directly. A true result means that the signal was found; what is connected in this
        // thread has run when the call returns.
        ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
        EXPECT_FALSE(s.label.IsShowingMessage());
        EXPECT_EQ(s.label.Message(), "");
        EXPECT_EQ(s.label.Caption(), c.caption);
        // Offset 2 becomes 3, the last one for 14 cells on 11, so the row starts with D. The
        // caption that fits does not move.
        s.label.ScrollStep();  // the scroll went on underneath: one more step reaches the end
        EXPECT_EQ(s.label.IsScrolling(), c.scrolling);
        EXPECT_EQ(readRow(render(s.label), s.label, 0, 11), expectedRow(c.shownAfter));
    }
}

TEST(LedLabel, AnEmptyMessageEndsTheOneShowing)
{
    ScrollingLabel s("Song.mid");
    s.label.ShowMessage("TEMPO 120");
    s.label.ShowMessage(QString());
    EXPECT_FALSE(s.label.IsShowingMessage());
    // The timer has to stop along with the message, or it would still run out later with nothing
    // to end.
    EXPECT_FALSE(s.label.messageTimer()->isActive());
    EXPECT_EQ(s.label.ShownText(), "Song.mid");
}

// A mark is drawn in the cell of the character before it, so a leading one is given a space to
// join: ".5" becomes " .5" and fills two cells. A mark that follows a character, and an empty
// text, stay as they are.
TEST(LedLabel, PrepareTextGivesALeadingMarkACell)
{
    EXPECT_EQ(TLEDGadget::PrepareText(".5"), " .5");
    EXPECT_EQ(TLEDGadget::PrepareText(",x"), " ,x");
    EXPECT_EQ(TLEDGadget::PrepareText("5."), "5.");
    EXPECT_EQ(TLEDGadget::PrepareText(""), "");
}

} // namespace
