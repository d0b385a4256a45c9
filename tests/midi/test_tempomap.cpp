#include "midi/base/tempomap.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using midi::TempoChange;
using midi::TempoMap;

// The time of a tick worked out from scratch: the sum of every segment's exact share,
// rounded down once at the end.
std::int64_t referenceNs(std::uint64_t tick, int division, const std::vector<TempoChange>& changes)
{
    using Wide = unsigned __int128;
    Wide scaled = 0;  // nanoseconds times division
    std::uint64_t from = 0;
    std::uint32_t tempo = TempoMap::defaultUsPerQuarter;
    for (const TempoChange& change : changes) {
        if (change.tick > tick)
            break;
        if (change.usPerQuarter == 0)
            continue;
        scaled += Wide{change.tick - from} * tempo * 1000;
        from = change.tick;
        tempo = change.usPerQuarter;
    }
    scaled += Wide{tick - from} * tempo * 1000;
    return static_cast<std::int64_t>(scaled / static_cast<unsigned>(division));
}

TEST(TempoMap, MatchesExactSumsAtEveryTick)
{
    std::mt19937_64 random(7);
    for (int division : {1, 96, 384, 480, 32767}) {
        std::vector<TempoChange> changes;
        std::uint64_t tick = 0;
        for (int i = 0; i < 400; ++i) {
            tick += random() % 1000;  // several changes can share a tick
            changes.push_back({tick, static_cast<std::uint32_t>(random() % 0x1000000)});  // 0 now and then
        }
        const TempoMap map = TempoMap::forTicksPerQuarter(division, changes);
        TempoMap::Cursor cursor(map);
        for (std::uint64_t t = 0; t < tick + 2000; t += 1 + random() % 97) {
            const std::int64_t expected = referenceNs(t, division, changes);
            ASSERT_EQ(map.timeNs(t), expected) << "division " << division << ", tick " << t;
            ASSERT_EQ(cursor.timeNs(t), expected) << "division " << division << ", tick " << t;
        }
    }
}

TEST(TempoMap, LaterChangeAtTheSameTickHolds)
{
    const std::vector<TempoChange> changes = {{10, 1'000'000}, {10, 250'000}, {10, 0}};
    const TempoMap map = TempoMap::forTicksPerQuarter(1, changes);
    EXPECT_EQ(map.timeNs(10), 5'000'000'000);
    EXPECT_EQ(map.timeNs(14), 6'000'000'000);
}

TEST(TempoMap, SmpteRatesAreExact)
{
    EXPECT_EQ(TempoMap::forSmpte(24, 100).timeNs(2400 * 3600), 3600'000'000'000);
    EXPECT_EQ(TempoMap::forSmpte(25, 1).timeNs(1), 40'000'000);
    // 29.97 drop-frame: 30 frames last 1.001 s; an hour of them, 1 hour 3.6 s.
    EXPECT_EQ(TempoMap::forSmpte(29, 2).timeNs(60 * 30 * 60 * 2), 3603'600'000'000);
    EXPECT_EQ(TempoMap::forSmpte(30, 3).timeNs(1), 11'111'111);
}

TEST(TempoMap, HugeTicksAreCappedNotWrapped)
{
    const std::vector<TempoChange> changes = {{1, 0xFFFFFF}, {std::uint64_t{1} << 40, 1}};
    const TempoMap map = TempoMap::forTicksPerQuarter(1, changes);
    EXPECT_EQ(map.timeNs(std::uint64_t{1} << 62), TempoMap::maxTimeNs);
    EXPECT_EQ(map.timeNs(std::uint64_t{1} << 41), TempoMap::maxTimeNs);
    EXPECT_LT(map.timeNs(1000), TempoMap::maxTimeNs);
}

// A slow segment that starts late: an offset that fits in 64 bits overflowed once the
// segment's start was added, and times went backwards. Ticks are walked up to 2^44, each
// about 1% past the one before, through every segment of each map.
TEST(TempoMap, TimesNeverDecreaseAndStopAtTheCap)
{
    struct Case {
        const char* label;
        int division;
        std::vector<TempoChange> changes;
    };
    const Case cases[] = {
        {"slowest tempo from the start", 1, {{0, 0xFFFFFF}}},
        {"slow segment starting 71 years in", 1, {{0, 0xFFFFFF}, {std::uint64_t{1} << 27, 0xFFFFFF}}},
        {"fast then slow", 1, {{0, 1}, {std::uint64_t{1} << 40, 0xFFFFFF}}},
        {"slow then fast", 7, {{0, 0xFFFFFF}, {std::uint64_t{1} << 30, 1}, {std::uint64_t{1} << 33, 0xFFFFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempoMap map = TempoMap::forTicksPerQuarter(c.division, c.changes);
        TempoMap::Cursor cursor(map);
        std::int64_t previous = 0;
        for (std::uint64_t tick = 0; tick < std::uint64_t{1} << 44; tick += tick / 97 + 1) {
            const std::int64_t ns = map.timeNs(tick);
            ASSERT_GE(ns, previous) << "tick " << tick;
            ASSERT_LE(ns, TempoMap::maxTimeNs) << "tick " << tick;
            ASSERT_EQ(cursor.timeNs(tick), ns) << "tick " << tick;
            previous = ns;
        }
        EXPECT_EQ(previous, TempoMap::maxTimeNs);
    }
}

} // namespace
