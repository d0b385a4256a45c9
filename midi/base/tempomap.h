#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace midi {

// A tempo event: from `tick` on, a quarter note lasts `usPerQuarter` microseconds.
struct TempoChange {
    std::uint64_t tick = 0;
    std::uint32_t usPerQuarter = 0;
};

// Turns ticks into nanoseconds from the start of a sequence. Built once from the tempo
// events as sorted segments; each time is computed from the start of its segment in exact
// integer arithmetic (the start itself is kept as a quotient and a remainder), so nothing
// accumulates, however long the song and however many tempo changes it has.
// Times are capped at maxTimeNs, far beyond any real song, so that absurd files cannot
// overflow: a time never decreases as the tick grows, it stops at the cap. Read-only after
// construction; any thread may use it.
class TempoMap {
public:
    static constexpr std::int64_t maxTimeNs = std::int64_t{1} << 62;  // about 146 years
    static constexpr std::uint32_t defaultUsPerQuarter = 500000;        // 120 beats a minute

    // Division in ticks per quarter note (1..32767). `changes` must be sorted by tick;
    // of several changes at one tick the last one holds. A tempo of 0 is ignored.
    static TempoMap forTicksPerQuarter(int ticksPerQuarter, std::span<const TempoChange> changes);
    // SMPTE division: frames a second (24, 25, 29 for 29.97 drop-frame, 30) and ticks a frame.
    // Tempo events do not change this time scale.
    static TempoMap forSmpte(int framesPerSecond, int ticksPerFrame);

    std::int64_t timeNs(std::uint64_t tick) const;
    std::size_t segmentCount() const { return m_segments.size(); }
    // Memory a map takes for each tempo change, for callers that budget before reading.
    static std::size_t bytesPerChange();

    // Walks the map for ticks that never decrease: each lookup costs no search.
    class Cursor {
    public:
        explicit Cursor(const TempoMap& map) : m_map(&map) {}
        std::int64_t timeNs(std::uint64_t tick)
        {
            if (tick == m_lastTick)  // chords and note-off/note-on pairs share a tick
                return m_lastNs;
            const auto& segments = m_map->m_segments;
            while (m_index + 1 < segments.size() && segments[m_index + 1].startTick <= tick)
                ++m_index;
            m_lastTick = tick;
            m_lastNs = segments[m_index].timeNs(tick);
            return m_lastNs;
        }

    private:
        const TempoMap* m_map;
        std::size_t m_index = 0;
        std::uint64_t m_lastTick = ~std::uint64_t{0};
        std::int64_t m_lastNs = 0;
    };

private:
    struct Segment {
        std::uint64_t startTick = 0;
        std::int64_t startNs = 0;
        std::uint64_t startRemainder = 0;  // the start is startNs + startRemainder / den
        std::uint64_t num = 0;             // nanoseconds a tick = num / den
        std::uint64_t den = 1;
        std::uint64_t fastTicks = 0;       // below this many ticks from the start, 64 bits suffice

        void setRate(std::uint64_t numerator, std::uint64_t denominator);
        std::int64_t timeNs(std::uint64_t tick) const
        {
            const std::uint64_t ticks = tick - startTick;
            if (ticks < fastTicks) {
                // The offset fits in 64 bits, but added to a late start it may not: it is
                // compared with the room left below the cap instead.
                const std::uint64_t offset = (ticks * num + startRemainder) / den;
                return offset < static_cast<std::uint64_t>(maxTimeNs - startNs)
                           ? startNs + static_cast<std::int64_t>(offset)
                           : maxTimeNs;
            }
            return slowTimeNs(ticks);
        }
        std::int64_t slowTimeNs(std::uint64_t ticks) const;
    };

    std::vector<Segment> m_segments;
};

} // namespace midi
