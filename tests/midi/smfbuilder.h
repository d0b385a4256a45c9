/*
 * Assembles a file image from parts: SmfBuilder hands out TrackBuilders, whose calls append bytes
 * to a buffer of their own, and build() joins header, tracks and foreign chunks in the order they
 * were requested. Tracks are serialised only then, so one can still grow after later ones were
 * started. Values go out as given, unchecked, and a declared length or count changes only the
 * field that states it, not the content.
 */
#pragma once

// Builds small Standard MIDI Files in memory for tests: tracks are written event by event,
// the chunks get their lengths on build(), and anything can be bent to make a broken file.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace tonvik::test {

using Bytes = std::vector<std::uint8_t>;

// Seven bits a byte, built from the last byte backwards; each byte but the last has its top bit
// set. 200 (0xC8) gives 0x48, then 0x81 in front: 81 48. Zero gives one zero byte. Values above
// 0x0FFFFFFF give five bytes, one more than the format allows.
inline Bytes vlq(std::uint32_t value)
{
    Bytes out{static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

// The two must be different vectors: inserting a vector's own range into itself is undefined.
inline void append(Bytes& to, const Bytes& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

inline void appendBe32(Bytes& to, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        to.push_back(static_cast<std::uint8_t>(value >> shift));
}

class TrackBuilder {
public:
    // A delta time and the event's bytes as they stand (status or running-status data).
    TrackBuilder& event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes)
    {
        append(m_bytes, vlq(delta));
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    TrackBuilder& meta(std::uint32_t delta, std::uint8_t type, const Bytes& data)
    {
        append(m_bytes, vlq(delta));
        m_bytes.push_back(0xFF);
        m_bytes.push_back(type);
        append(m_bytes, vlq(static_cast<std::uint32_t>(data.size())));
        append(m_bytes, data);
        return *this;
    }
    TrackBuilder& text(std::uint32_t delta, std::uint8_t type, const std::string& text)
    {
        return meta(delta, type, Bytes(text.begin(), text.end()));
    }
    TrackBuilder& tempo(std::uint32_t delta, std::uint32_t usPerQuarter)
    {
        // Three bytes, high first: 500000 (0x07A120) becomes 07 A1 20. Bits above the 24th are
        // lost.
        return meta(delta, 0x51, {static_cast<std::uint8_t>(usPerQuarter >> 16),
                                  static_cast<std::uint8_t>(usPerQuarter >> 8),
                                  static_cast<std::uint8_t>(usPerQuarter)});
    }
    // The length counts only the data, not the lead byte, so a closing F7 has to be part of the
    // data.
    TrackBuilder& sysex(std::uint32_t delta, std::uint8_t lead, const Bytes& data)
    {
        append(m_bytes, vlq(delta));
        m_bytes.push_back(lead);
        append(m_bytes, vlq(static_cast<std::uint32_t>(data.size())));
        append(m_bytes, data);
        return *this;
    }
    // Nothing adds this event by itself; a track built without the call has no End of Track.
    TrackBuilder& end(std::uint32_t delta = 0) { return meta(delta, 0x2F, {}); }
    TrackBuilder& raw(std::initializer_list<std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    // The chunk declares this length instead of its true one.
    TrackBuilder& declareLength(std::uint32_t length)
    {
        m_declared = length;
        m_hasDeclared = true;
        return *this;
    }

    Bytes chunk() const
    {
        Bytes out{'M', 'T', 'r', 'k'};
        appendBe32(out, m_hasDeclared ? m_declared : static_cast<std::uint32_t>(m_bytes.size()));
        append(out, m_bytes);
        return out;
    }

private:
    Bytes m_bytes;
    std::uint32_t m_declared = 0;
    // A flag of its own, so that zero can be declared too.
    bool m_hasDeclared = false;
};

class SmfBuilder {
public:
    SmfBuilder(int format, std::uint16_t division) : m_format(format), m_division(division) {}

    TrackBuilder& track()
    {
        // An empty placeholder keeps the track's position among the chunks; build() puts the
        // finished track there.
        m_chunks.push_back({});
        m_isTrack.push_back(true);
        return m_tracks.emplace_back();
    }
    // A chunk of another kind between the tracks.
    SmfBuilder& chunk(const std::string& id, const Bytes& data)
    {
        Bytes out(id.begin(), id.end());
        appendBe32(out, static_cast<std::uint32_t>(data.size()));
        append(out, data);
        m_chunks.push_back(out);
        m_isTrack.push_back(false);
        return *this;
    }
    SmfBuilder& declareTracks(int count)
    {
        m_declaredTracks = count;
        return *this;
    }
    SmfBuilder& headerExtra(const Bytes& extra)
    {
        m_headerExtra = extra;
        return *this;
    }

    Bytes build() const
    {
        Bytes out{'M', 'T', 'h', 'd'};
        appendBe32(out, static_cast<std::uint32_t>(6 + m_headerExtra.size()));
        // A negative declared count means the true one, so zero can be declared.
        const int tracks = m_declaredTracks >= 0 ? m_declaredTracks : static_cast<int>(m_tracks.size());
        // Format, track count and division take two bytes each, high byte first; a count of 70000
        // is written as 4464.
        for (int value : {m_format, tracks, static_cast<int>(m_division)}) {
            out.push_back(static_cast<std::uint8_t>(value >> 8));
            out.push_back(static_cast<std::uint8_t>(value));
        }
        append(out, m_headerExtra);
        std::size_t track = 0;
        for (std::size_t i = 0; i < m_chunks.size(); ++i)
            append(out, m_isTrack[i] ? m_tracks[track++].chunk() : m_chunks[i]);
        return out;
    }

private:
    int m_format;
    std::uint16_t m_division;
    int m_declaredTracks = -1;
    Bytes m_headerExtra;
    std::deque<TrackBuilder> m_tracks;  // references from track() stay valid
    std::vector<Bytes> m_chunks;
    // Runs parallel to m_chunks, one entry for each.
    std::vector<bool> m_isTrack;
};

// A RIFF RMID file around an SMF, with a chunk of another kind before the data.
inline Bytes rmid(const Bytes& smf)
{
    // The zero after "abc" is padding to an even offset, which the chunk's size of 3 leaves out.
    Bytes body{'R', 'M', 'I', 'D', 'I', 'N', 'F', 'O', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    for (int shift = 0; shift < 32; shift += 8)
        body.push_back(static_cast<std::uint8_t>(smf.size() >> shift));
    append(body, smf);
    // RIFF sizes are little-endian, unlike those of the SMF. This one counts all that follows it:
    // 38 for an SMF of 14 bytes.
    Bytes out{'R', 'I', 'F', 'F'};
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    append(out, body);
    return out;
}

} // namespace tonvik::test
