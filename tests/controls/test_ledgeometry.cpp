// Cell geometry: the control's size rule, the scaled and rounded segment points and the
// cell steps, for each drawing mode and segment size.

#include <gtest/gtest.h>

#include <ostream>

#include <QPoint>
#include <climits>
#include <vector>

#include "controls/led/ledgeometry.h"
#include "controls/led/ledlabel.h"

namespace {

using Mode = TLEDGadget::TLEDDrawMode;

// One row of the size table: the properties given to a label and the width and height its geometry
// must then have. LedSize runs each row through the same setters, so a new case needs only a new
// row.
struct SizeCase {
    const char* label;
    Mode mode;
    int segmentSize;
    int columns;
    int rows;
    int width;
    int height;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SizeCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.label;
}

class LedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(LedSize, FollowsModeColumnsRowsAndSegmentSize)
{
    const SizeCase& c = GetParam();
    // Declared before the label so that the label is destroyed first; a parent going first would
    // delete its child, which lives on the stack.
    QWidget parent;
    TLEDLabel label(&parent);
    // A position other than the origin shows that resizing leaves the top left corner where it
    // was.
    label.move(13, 21);
    label.setDrawMode(c.mode);
    label.setSegmentSize(c.segmentSize);
    label.setColumns(c.columns);
    label.setRows(c.rows);
    // The size follows the last layout whatever order the properties came in.
    EXPECT_EQ(label.geometry(), QRect(13, 21, c.width, c.height));
}

// Polygon cells from size 2 up are 17 * (size - 1) wide and 30 * (size - 1) high: at size 16, two
// columns give 2 * 255 = 510 and three rows 3 * 450 = 1350. Line widths from size 2 up fit size *
// (9 * columns - 7), so size 3 with 11 columns gives 3 * 92 = 276; line rows are 20 * size high.
// At size 1 both modes give 9 a column. A zero or negative count gives 0. INT_MAX columns of 255
// do not fit an int, so the clamp must not depend on that product.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LedSize,
    testing::Values(
        SizeCase{"main window title", TLEDGadget::dmPolygon, 2, 11, 1, 187, 30},
        SizeCase{"two digit field", TLEDGadget::dmPolygon, 2, 2, 1, 34, 30},
        SizeCase{"separator", TLEDGadget::dmPolygon, 2, 1, 1, 17, 30},
        SizeCase{"thin polygon", TLEDGadget::dmPolygon, 1, 4, 1, 36, 20},
        SizeCase{"thin line", TLEDGadget::dmLine, 1, 4, 1, 36, 20},
        SizeCase{"line size 2", TLEDGadget::dmLine, 2, 4, 1, 58, 40},
        SizeCase{"line size 3 eleven columns", TLEDGadget::dmLine, 3, 11, 1, 276, 60},
        SizeCase{"polygon size 3 two rows", TLEDGadget::dmPolygon, 3, 4, 2, 136, 120},
        SizeCase{"polygon size 16", TLEDGadget::dmPolygon, 16, 2, 3, 510, 1350},
        SizeCase{"line size 16", TLEDGadget::dmLine, 16, 2, 3, 176, 960},
        SizeCase{"no columns", TLEDGadget::dmPolygon, 2, 0, 1, 0, 30},
        SizeCase{"negative columns", TLEDGadget::dmPolygon, 2, -4, -1, 0, 0},
        SizeCase{"huge columns clamp to the widest widget", TLEDGadget::dmPolygon, 16, INT_MAX, 1,
                 QWIDGETSIZE_MAX, 450},
        SizeCase{"huge rows in line mode", TLEDGadget::dmLine, 16, 1, INT_MAX, 32,
                 QWIDGETSIZE_MAX}),
    [](const testing::TestParamInfo<SizeCase>& info) {
        std::string name = info.param.label;
        // GoogleTest takes only letters, digits and underscores in a case name, so "thin line"
        // becomes "thin_line". Two labels that differ only in punctuation would end up with the
        // same name, which it refuses.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// One segment's expected points at one size. The order of the points counts, because the test
// compares whole vectors.
struct PointsCase {
    const char* label;
    Mode mode;
    // Size 1 uses the line geometry even in polygon mode, so such a case lists two endpoints and
    // not corners.
    int segmentSize;
    // Counted from 1, while the point buffer is counted from 0.
    int segment;
    std::vector<QPoint> points;  // corners (polygon) or the two endpoints (line)
};

void PrintTo(const PointsCase& c, std::ostream* os)
{
    *os << c.label;
}

class LedSegmentPoints : public testing::TestWithParam<PointsCase> {};

TEST_P(LedSegmentPoints, ScaleAndRoundHalvesToEven)
{
    const PointsCase& c = GetParam();
    TLEDLabel label;
    label.setDrawMode(c.mode);
    label.setSegmentSize(c.segmentSize);
    TLEDGadget::SegmentPoints points{};
    label.BuildSegmentPoints(points);
    // Works out the geometry apart from the label and stops on a mismatch, since the slice below
    // would otherwise be cut with the wrong stride.
    const bool line = c.mode == TLEDGadget::dmLine || c.segmentSize == 1;
    ASSERT_EQ(label.usesLineGeometry(), line);
    // Line geometry keeps two points a segment and polygon geometry six slots: polygon segment 16
    // starts at 15 * 6 = 90, line segment 15 at 14 * 2 = 28.
    const int first = line ? (c.segment - 1) * 2 : (c.segment - 1) * 6;
    // A polygon segment may use fewer than its six slots, four for a diagonal and five for the
    // comma; the spare ones must stay out of the comparison.
    const int count = line ? 2 : polygonCornerCounts[c.segment - 1];
    std::vector<QPoint> got(points.begin() + first, points.begin() + first + count);
    EXPECT_EQ(got, c.points);
}

// The table's coordinates are scaled by size - 1 for polygons and then rounded. Segment 3 starts
// at y 2.8, which gives 3 at size 2 and 5.6, so 6, at size 3; its second corner at 7.8 gives 8 and
// 15.6, so 16.
INSTANTIATE_TEST_SUITE_P(
    Points, LedSegmentPoints,
    testing::Values(
        PointsCase{"upper left diagonal at size 2", TLEDGadget::dmPolygon, 2, 3,
                   {{4, 3}, {6, 8}, {6, 13}, {4, 8}}},
        PointsCase{"upper right diagonal at size 2", TLEDGadget::dmPolygon, 2, 5,
                   {{10, 3}, {10, 8}, {8, 13}, {8, 8}}},
        PointsCase{"lower left diagonal at size 2", TLEDGadget::dmPolygon, 2, 10,
                   {{6, 15}, {6, 20}, {4, 25}, {4, 20}}},
        PointsCase{"lower right diagonal at size 2", TLEDGadget::dmPolygon, 2, 12,
                   {{8, 15}, {10, 20}, {10, 25}, {8, 20}}},
        PointsCase{"comma at size 2", TLEDGadget::dmPolygon, 2, 16,
                   {{14, 25}, {16, 25}, {16, 27}, {13, 30}, {14, 27}}},
        PointsCase{"upper left diagonal at size 3", TLEDGadget::dmPolygon, 3, 3,
                   {{7, 6}, {11, 16}, {11, 26}, {7, 16}}},
        PointsCase{"lower left diagonal at size 3", TLEDGadget::dmPolygon, 3, 10,
                   {{11, 30}, {11, 40}, {7, 50}, {7, 40}}},
        PointsCase{"upper right diagonal at size 6", TLEDGadget::dmPolygon, 6, 5,
                   {{52, 14}, {52, 40}, {42, 65}, {42, 39}}},
        PointsCase{"thin upper right diagonal", TLEDGadget::dmPolygon, 1, 5, {{6, 3}, {4, 7}}},
        PointsCase{"thin lower right diagonal", TLEDGadget::dmPolygon, 1, 12, {{4, 9}, {6, 13}}},
        PointsCase{"line point at size 3", TLEDGadget::dmLine, 3, 15, {{21, 42}, {22, 42}}},
        PointsCase{"line upper left diagonal at size 3", TLEDGadget::dmLine, 3, 3,
                   {{6, 9}, {10, 21}}},
        PointsCase{"line upper right diagonal at size 3", TLEDGadget::dmLine, 3, 5,
                   {{18, 9}, {14, 21}}},
        PointsCase{"line colon dot at size 2", TLEDGadget::dmLine, 2, 17, {{8, 10}, {8, 12}}}),
    [](const testing::TestParamInfo<PointsCase>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(LedGeometry, CellStepsFollowTheGeometryInUse)
{
    struct Case {
        Mode mode;
        int segmentSize;
        int horizontal;
        int vertical;
    };
    // Polygon steps grow with size - 1, so size 16 gives 15 * 17 = 255 and 15 * 30 = 450. Line
    // steps grow with the size itself, 8 across and 20 down, so size 3 gives 24 and 60. Polygon
    // mode at size 1 has to match line mode at size 1.
    const Case cases[] = {
        {TLEDGadget::dmPolygon, 2, 17, 30}, {TLEDGadget::dmPolygon, 3, 34, 60},
        {TLEDGadget::dmPolygon, 1, 8, 20},  {TLEDGadget::dmLine, 1, 8, 20},
        {TLEDGadget::dmLine, 3, 24, 60},    {TLEDGadget::dmPolygon, 16, 255, 450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.segmentSize);
        TLEDLabel label;
        label.setDrawMode(c.mode);
        label.setSegmentSize(c.segmentSize);
        TLEDGadget::SegmentPoints points{};
        label.BuildSegmentPoints(points);
        // Starting from 5 and not 0 shows that the step is added to the position passed in.
        EXPECT_EQ(label.AdvanceCell('x', 5), 5 + c.horizontal);
        EXPECT_EQ(label.AdvanceCell('y', 5), 5 + c.vertical);
        EXPECT_EQ(label.AdvanceCell('z', 0), c.vertical);  // any axis but "x" is vertical
    }
}

// Compares floats for exact equality: 2.8 has no exact binary form, so an entry must be the very
// float that the literal 2.8f gives.
TEST(LedGeometry, TablesHoldTheNearestFloatsOfTheFractions)
{
    // Segment 3's first two corners and segment 10's second and third.
    EXPECT_EQ(polygonGeometry[12].y, 2.8f);
    EXPECT_EQ(polygonGeometry[13].y, 7.8f);
    // Six slots a segment put segment 10 at 9 * 6 = 54, so 55 is its second corner.
    EXPECT_EQ(polygonGeometry[55].y, 20.2f);
    EXPECT_EQ(polygonGeometry[56].y, 25.2f);
    // Spare corners stay at the origin.
    for (int n = 0; n < segmentCount; ++n)
        for (int i = polygonCornerCounts[n]; i < polygonSlots; ++i) {
            // The inner loop begins at the segment's corner count, so only unused slots are
            // checked; the message adds 1 because segments are numbered from 1.
            EXPECT_EQ(polygonGeometry[n * polygonSlots + i].x, 0.0f) << "segment " << n + 1;
            EXPECT_EQ(polygonGeometry[n * polygonSlots + i].y, 0.0f) << "segment " << n + 1;
        }
}

} // namespace
