/*
 * Builds constant-rate segments from tempo changes or an SMPTE division, then finds the segment
 * that covers a tick and computes the time there. Short distances take the 64-bit path in the
 * header, longer ones slowTimeNs here; setRate fixes where the two part.
 */
#include "midi/base/tempomap.h"

#include <limits>

namespace midi {

// Leaves the segment's start alone. The numerator must not be 0, since it divides below; the
// builders skip zero tempos.
void TempoMap::Segment::setRate(std::uint64_t numerator, std::uint64_t denominator)
{
    num = numerator;
    den = denominator;
    // ticks * num + startRemainder must stay below 2^64; startRemainder < den.
    fastTicks = (std::numeric_limits<std::uint64_t>::max() - den) / num;
}

std::int64_t TempoMap::Segment::slowTimeNs(std::uint64_t ticks) const
{
    using Wide = unsigned __int128;
    // The product needs at most about 106 bits, as num stays below 2^42.
    const Wide scaled = Wide{ticks} * num + startRemainder;
    const Wide ns = Wide{static_cast<std::uint64_t>(startNs)} + scaled / den;
    return ns < Wide{static_cast<std::uint64_t>(maxTimeNs)} ? static_cast<std::int64_t>(ns)
                                                             : maxTimeNs;
}

TempoMap TempoMap::forTicksPerQuarter(int ticksPerQuarter, std::span<const TempoChange> changes)
{
    // One time unit of (1 / ticksPerQuarter) ns is shared by every segment, so the start of
    // each segment carries its exact remainder into the next.
    const std::uint64_t den = static_cast<std::uint64_t>(ticksPerQuarter > 0 ? ticksPerQuarter : 1);
    TempoMap map;
    map.m_segments.reserve(changes.size() + 1);
    Segment first;
    first.setRate(std::uint64_t{defaultUsPerQuarter} * 1000, den);
    map.m_segments.push_back(first);

    for (const TempoChange& change : changes) {
        if (change.usPerQuarter == 0)
            continue;
        const std::uint64_t num = std::uint64_t{change.usPerQuarter} * 1000;
        Segment& last = map.m_segments.back();
        // A change at tick 0 replaces the default tempo, and a second one at the same tick
        // replaces the first. The segment's start stays valid, because the new rate applies only
        // from there on.
        if (change.tick <= last.startTick) {
            last.setRate(num, den);
            continue;
        }
        using Wide = unsigned __int128;
        // With 480 ticks a quarter at the default tempo, num is 500,000,000: a change at tick 1
        // starts at 1,041,666 ns with remainder 320, in units of 1/480 ns.
        const Wide scaled = Wide{change.tick - last.startTick} * last.num + last.startRemainder;
        const Wide ns = Wide{static_cast<std::uint64_t>(last.startNs)} + scaled / den;
        Segment next;
        next.startTick = change.tick;
        if (ns >= Wide{static_cast<std::uint64_t>(maxTimeNs)}) {
            // Beyond any real song: every later time is capped anyway.
            next.startNs = maxTimeNs;
            next.startRemainder = 0;
        } else {
            next.startNs = static_cast<std::int64_t>(ns);
            next.startRemainder = static_cast<std::uint64_t>(scaled % den);
        }
        next.setRate(num, den);
        map.m_segments.push_back(next);
    }
    return map;
}

TempoMap TempoMap::forSmpte(int framesPerSecond, int ticksPerFrame)
{
    const std::uint64_t tpf = static_cast<std::uint64_t>(ticksPerFrame > 0 ? ticksPerFrame : 1);
    TempoMap map;
    Segment only;
    if (framesPerSecond == 29)
        only.setRate(std::uint64_t{1'000'000'000} * 1001, 30000 * tpf);  // 30000/1001 frames a second
    else
        only.setRate(1'000'000'000, static_cast<std::uint64_t>(framesPerSecond > 0 ? framesPerSecond : 1) * tpf);
    map.m_segments.push_back(only);
    return map;
}

std::size_t TempoMap::bytesPerChange()
{
    return sizeof(Segment);
}

std::int64_t TempoMap::timeNs(std::uint64_t tick) const
{
    // Segment lo starts at or before the tick; hi is the end or starts after it. This holds from
    // the outset because the first segment starts at tick 0.
    std::size_t lo = 0;
    std::size_t hi = m_segments.size();
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (m_segments[mid].startTick <= tick)
            lo = mid;
        else
            hi = mid;
    }
    return m_segments[lo].timeNs(tick);
}

} // namespace midi
