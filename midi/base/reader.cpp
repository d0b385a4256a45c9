// Reads Standard MIDI Files (formats 0, 1 and 2) and RIFF RMID files into a Song: one
// time-sorted list of what the synthesiser is sent, with exact times from the tempo map.
// A game's music is converted to MIDI first, and read the same way by its own clock.
#include "midi/base/bytecursor.h"
#include "midi/base/filekind.h"
#include "midi/base/gamemusic.h"
#include "midi/base/lyrics.h"
#include "midi/base/midibytes.h"
#include "midi/base/shorttext.h"
#include "midi/base/song.h"
#include "midi/base/tempomap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace midi {

namespace {

// Far above any real MIDI file; keeps a bogus path (a disk image, a video) from being
// read whole, and every offset within 32 bits.
constexpr std::size_t maxFileBytes = std::size_t{256} << 20;

// The most memory reading a song may take, the file's own bytes included. What a file needs
// is counted before its timeline is allocated; a file that needs more is refused.
constexpr std::size_t memoryBudget = std::size_t{1} << 30;

// The longest song that is read: 100 years. Far beyond any real song and below the tempo
// map's cap, so every time of a song that is read is exact.
constexpr std::int64_t maxSongNs = std::int64_t{36525} * 24 * 3600 * 1'000'000'000;

constexpr std::uint8_t statusSysex = status::SysEx;
constexpr std::uint8_t statusEscape = status::SysExEnd;
constexpr std::uint8_t statusMeta = status::Meta;
constexpr std::uint8_t metaText = 0x01;
constexpr std::uint8_t metaTrackName = 0x03;
constexpr std::uint8_t metaLyric = 0x05;
constexpr std::uint8_t metaMarker = 0x06;
constexpr std::uint8_t metaEndOfTrack = 0x2F;
constexpr std::uint8_t metaTempo = 0x51;

std::string at(std::size_t offset)
{
    return " at byte " + std::to_string(offset);
}

bool hasTag(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view tag)
{
    return bytes.size() >= offset + tag.size() &&
           std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0;
}

// Data bytes that follow a system common or real-time status. Such bytes have no place in
// a file, but some files hold them; they are skipped with their data.
int systemDataBytes(std::uint8_t status)
{
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

// Text of a name or text event as a title: trailing NULs and blanks dropped, at most
// maxShownChars characters.
std::string titleText(std::span<const std::uint8_t> data)
{
    std::size_t size = data.size();
    while (size > 0 && (data[size - 1] == 0 || data[size - 1] == ' ' || data[size - 1] == '\r' ||
                        data[size - 1] == '\n' || data[size - 1] == '\t'))
        --size;
    return std::string(utf8Prefix({reinterpret_cast<const char*>(data.data()), size}));
}

// Which loop point a marker's text names, if any: "loopStart" or "loopEnd" in any letter
// case, blanks around it allowed.
enum class LoopMark { None, Start, End };

LoopMark loopMark(std::span<const std::uint8_t> data)
{
    const auto blank = [](std::uint8_t c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!data.empty() && blank(data.front()))
        data = data.subspan(1);
    while (!data.empty() && blank(data.back()))
        data = data.first(data.size() - 1);
    const auto is = [data](std::string_view word) {
        if (data.size() != word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const std::uint8_t c = data[i];
            if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != word[i])
                return false;
        }
        return true;
    };
    if (is("loopstart"))
        return LoopMark::Start;
    if (is("loopend"))
        return LoopMark::End;
    return LoopMark::None;
}

// A long timeline is written once, front to back, into fresh memory: with 4 KB pages the
// page faults cost more than the reading. Large buffers ask the kernel for huge pages; where
// it says no, nothing changes.
template <typename T>
void adviseHugePages(const std::vector<T>& buffer)
{
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = begin + buffer.capacity() * sizeof(T);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = end & ~(hugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

struct TrackTempo {
    std::uint64_t tick;
    std::uint32_t usPerQuarter;
    std::uint32_t track;
};

// One track being read: its own cursor, tick and running status, and the next event for the
// timeline once it has been read. Meta events are taken care of as they are met.
struct TrackState {
    TrackState(ByteCursor chunk, std::uint32_t number) : cursor(chunk), index(number) {}

    ByteCursor cursor;
    std::uint32_t index = 0;      // from 0, in file order
    std::uint64_t tick = 0;       // of the last event read
    std::uint64_t lastTick = 0;   // of the last whole event, end of track included
    std::uint8_t running = 0;
    bool ended = false;
    Event next;                   // Event::timeNs holds the tick until the song is timed
    std::string title;
    bool titleIsName = false;
    // The track's first loopStart and loopEnd markers.
    std::optional<std::uint64_t> loopStartTick;
    std::optional<std::uint64_t> loopEndTick;
};

// What a first pass over the tracks finds, to size the song's memory before it is read.
struct TrackCounts {
    std::size_t events = 0;      // for the timeline
    std::size_t sysexBytes = 0;
    std::size_t tempos = 0;
    std::size_t texts = 0;       // text, track name and lyric events
    std::size_t textBytes = 0;
};

// Reads the track chunks of one SMF into a Song. The tracks of formats 0 and 1 are read side
// by side and merged as they are read, so the timeline is written once, in tick order; at one
// tick the earlier track comes first, and within a track the file's order holds (a note-off
// before a note-on at the same tick stays before it). Ticks become times in one last pass,
// once every tempo event is known. Format 2 tracks are read and timed one after another.
// Before any of that, one pass counts what the tracks hold, so that a file whose song would
// not fit in the memory budget is refused before its timeline is allocated, and every
// buffer is allocated once, at its final size.
class SmfReader {
public:
    // `fileBytes`: the size of the whole file, which is held in memory while it is read.
    SmfReader(Song& song, std::size_t fileBytes) : m_song(song), m_fileBytes(fileBytes) {}

    // Times every tick as 1/ticksPerSecond of a second, whatever the file's division and
    // tempo events say: a game's converted music, whose format has a fixed clock.
    void useClock(int ticksPerSecond) { m_ticksPerSecond = ticksPerSecond; }

    void read(ByteCursor file)
    {
        readHeader(file);
        std::vector<ByteCursor> chunks;
        while (chunks.size() < m_declaredTracks && file.remaining() >= 8) {
            const auto id = file.bytes(4);
            const std::uint32_t length = file.be32();
            if (std::memcmp(id.data(), "MTrk", 4) == 0) {
                // A length that runs past the end of the file is read up to the end.
                chunks.push_back(file.take(length));
            } else if (length <= file.remaining()) {
                file.skip(length);  // a chunk of another kind
            } else {
                break;  // an unknown chunk that runs past the end: nothing more to read
            }
        }
        if (chunks.empty())
            throw MidiFileError("The file ends before its first track", file.offset());
        m_song.info.trackCount = static_cast<int>(chunks.size());

        const TrackCounts counts = count(chunks);
        if (memoryNeeded(counts, chunks.size()) > memoryBudget)
            throw MidiFileError("The song has too many events to read: they would take more than 1 GB of memory", 0);
        m_song.events.reserve(counts.events);
        adviseHugePages(m_song.events);
        m_song.sysexData.reserve(counts.sysexBytes);
        m_tempos.reserve(counts.tempos);
        m_changes.reserve(counts.tempos);
        m_song.texts.reserve(counts.texts);
        m_song.textData.reserve(counts.textBytes);

        std::vector<TrackState> tracks;
        tracks.reserve(chunks.size());
        for (const ByteCursor& chunk : chunks)
            tracks.emplace_back(chunk, static_cast<std::uint32_t>(tracks.size()));
        if (m_song.info.format == 2)
            readSequences(tracks);
        else
            readTogether(tracks);
        if (m_song.info.lengthNs > maxSongNs)
            throw MidiFileError("The song is longer than 100 years", file.offset());

        for (TrackState& track : tracks)
            if (!track.title.empty()) {
                m_song.info.title = std::move(track.title);
                break;
            }
        m_song.info.eventCount = m_eventCount;
        m_song.info.noteCount = m_noteCount;
        m_song.info.loop = loopPoints();
    }

private:
    void readHeader(ByteCursor& file)
    {
        try {
            file.skip(4);  // "MThd", already checked
            const std::uint32_t length = file.be32();
            if (length < 6)
                throw MidiFileError("The file's header is too short", file.offset());
            if (length > file.remaining())
                throw CursorEnd{};
            const int format = file.be16();
            m_declaredTracks = file.be16();
            const std::uint16_t division = file.be16();
            file.skip(length - 6);

            if (format > 2)
                throw MidiFileError("The file has an unknown format (" + std::to_string(format) + ")", 8);
            if (m_declaredTracks == 0)
                throw MidiFileError("The file has no tracks", 10);
            if (division == 0)
                throw MidiFileError("The file's time division is 0", 12);
            m_song.info.format = format;
            m_song.info.division = static_cast<std::int16_t>(division);
            if (division & 0x8000) {
                m_framesPerSecond = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
                m_ticksPerFrame = division & 0xFF;
                if (m_framesPerSecond != 24 && m_framesPerSecond != 25 && m_framesPerSecond != 29 &&
                    m_framesPerSecond != 30)
                    throw MidiFileError("The file's SMPTE frame rate is not 24, 25, 29.97 or 30 frames a second", 12);
                if (m_ticksPerFrame == 0)
                    throw MidiFileError("The file's time division has 0 ticks a frame", 12);
            } else {
                m_ticksPerQuarter = division;
            }
        } catch (const CursorEnd&) {
            throw MidiFileError("The file ends inside its header", file.offset());
        }
    }

    // Reads every track once, keeping nothing but counts. A fault is left for the reading
    // pass, which reports the one the song's order meets first.
    TrackCounts count(const std::vector<ByteCursor>& chunks)
    {
        TrackCounts counts;
        m_counts = &counts;
        for (const ByteCursor& chunk : chunks) {
            TrackState track(chunk, 0);
            try {
                while (advance(track))
                    ++counts.events;
            } catch (const MidiFileError&) {
            }
        }
        m_counts = nullptr;
        m_eventCount = 0;
        m_noteCount = 0;
        return counts;
    }

    // The most memory the song takes while it is read, from the counts. Each tempo change is
    // held three times at most: as read, as sorted for the map, and as a segment of the map.
    std::size_t memoryNeeded(const TrackCounts& counts, std::size_t trackCount) const
    {
        const std::size_t perTempo = sizeof(TrackTempo) + sizeof(TempoChange) + TempoMap::bytesPerChange();
        const std::size_t perTrack = sizeof(ByteCursor) + sizeof(TrackState) + sizeof(unsigned __int128);
        return m_fileBytes + counts.events * sizeof(Event) + counts.sysexBytes + counts.tempos * perTempo +
               counts.texts * sizeof(TextEvent) + counts.textBytes + trackCount * perTrack;
    }

    // Formats 0 and 1: every track at once, merged by tick, then one tempo map for all.
    void readTogether(std::vector<TrackState>& tracks)
    {
        auto& events = m_song.events;
        // A binary min-heap of the tracks that still have events, keyed by the tick of their
        // next event, then by their place in the file.
        // One wide integer, so that a comparison is one branch-free compare.
        using Entry = unsigned __int128;
        const auto entry = [](const TrackState& track) {
            return Entry{static_cast<std::uint64_t>(track.next.timeNs)} << 32 | track.index;
        };
        std::vector<Entry> heap;
        for (TrackState& track : tracks)
            if (advance(track))
                heap.push_back(entry(track));
        const auto siftDown = [&heap](std::size_t i) {
            const std::size_t n = heap.size();
            for (;;) {
                std::size_t first = i;
                const std::size_t l = 2 * i + 1;
                if (l < n && heap[l] < heap[first])
                    first = l;
                if (l + 1 < n && heap[l + 1] < heap[first])
                    first = l + 1;
                if (first == i)
                    return;
                std::swap(heap[i], heap[first]);
                i = first;
            }
        };
        for (std::size_t i = heap.size() / 2; i-- > 0;)
            siftDown(i);

        while (!heap.empty()) {
            TrackState& top = tracks[static_cast<std::uint32_t>(heap[0])];
            // Until the track that comes next after this one, take this one's events.
            Entry runnerUp = ~Entry{0};
            if (heap.size() > 1)
                runnerUp = heap.size() > 2 && heap[2] < heap[1] ? heap[2] : heap[1];
            bool more;
            Entry next = 0;
            do {
                events.push_back(top.next);
                more = advance(top);
                next = entry(top);
            } while (more && next < runnerUp);
            if (more) {
                heap[0] = next;
            } else {
                heap[0] = heap.back();
                heap.pop_back();
            }
            if (!heap.empty())
                siftDown(0);
        }

        // At one tick the later track's tempo holds; within a track, the later event's.
        std::stable_sort(m_tempos.begin(), m_tempos.end(), [](const TrackTempo& a, const TrackTempo& b) {
            return a.tick < b.tick || (a.tick == b.tick && a.track < b.track);
        });
        for (const TrackTempo& tempo : m_tempos)
            m_changes.push_back({tempo.tick, tempo.usPerQuarter});
        const TempoMap map = tempoMap(m_changes);
        TempoMap::Cursor cursor(map);
        for (Event& event : events)
            event.timeNs = cursor.timeNs(static_cast<std::uint64_t>(event.timeNs));
        for (TextEvent& text : m_song.texts)
            text.timeNs = map.timeNs(static_cast<std::uint64_t>(text.timeNs));
        std::int64_t lengthNs = 0;
        for (const TrackState& track : tracks) {
            lengthNs = std::max(lengthNs, map.timeNs(track.lastTick));
            timeLoopMarks(track, map, 0);
        }
        m_song.info.lengthNs = lengthNs;
    }

    // Format 2: each track is its own sequence with its own tempo; they play one after another.
    // The tempo changes read while a track is read are that track's own, already in tick order.
    void readSequences(std::vector<TrackState>& tracks)
    {
        auto& events = m_song.events;
        std::int64_t startNs = 0;
        for (TrackState& track : tracks) {
            const std::size_t begin = events.size();
            const std::size_t textsBegin = m_song.texts.size();
            m_tempos.clear();
            while (advance(track))
                events.push_back(track.next);
            m_changes.clear();
            for (const TrackTempo& tempo : m_tempos)
                m_changes.push_back({tempo.tick, tempo.usPerQuarter});
            const TempoMap map = tempoMap(m_changes);
            TempoMap::Cursor cursor(map);
            for (std::size_t i = begin; i < events.size(); ++i)
                events[i].timeNs = addCapped(startNs, cursor.timeNs(static_cast<std::uint64_t>(events[i].timeNs)));
            for (std::size_t i = textsBegin; i < m_song.texts.size(); ++i) {
                TextEvent& text = m_song.texts[i];
                text.timeNs = addCapped(startNs, map.timeNs(static_cast<std::uint64_t>(text.timeNs)));
            }
            timeLoopMarks(track, map, startNs);
            startNs = addCapped(startNs, map.timeNs(track.lastTick));
        }
        m_song.info.lengthNs = startNs;
    }

    // Reads up to the track's next event for the timeline into track.next. Returns false
    // when the track has no more.
    bool advance(TrackState& track)
    {
        if (track.ended)
            return false;
        ByteCursor& in = track.cursor;
        try {
            while (!in.atEnd()) {
                std::uint32_t delta;
                const std::size_t eventStart = in.offset();
                if (!in.vlq(delta))
                    throw MidiFileError(trackName(track) + " has a number longer than 4 bytes" + at(eventStart),
                                        eventStart);
                const std::uint64_t tick = track.tick + delta;
                const std::uint8_t byte = in.u8();

                if (byte < statusSysex) {
                    std::uint8_t status;
                    std::uint8_t data1;
                    if (byte & 0x80) {
                        status = byte;
                        data1 = in.u8() & 0x7F;
                    } else {
                        if (track.running == 0)
                            throw MidiFileError(trackName(track) + " has a data byte without a status" +
                                                    at(in.offset() - 1),
                                                in.offset() - 1);
                        status = track.running;
                        data1 = byte;
                    }
                    std::uint8_t data2 = 0;
                    // Program change (Cn) and channel pressure (Dn) carry one data byte.
                    if ((status & 0xE0) != 0xC0)
                        data2 = in.u8() & 0x7F;
                    track.running = status;
                    track.tick = track.lastTick = tick;
                    track.next.timeNs = static_cast<std::int64_t>(tick);
                    track.next.dataOffset = 0;
                    track.next.dataLength = 0;
                    track.next.status = status;
                    track.next.data1 = data1;
                    track.next.data2 = data2;
                    ++m_eventCount;
                    m_noteCount += isNoteOn(status, data2);
                    return true;
                }
                if (byte == statusMeta) {
                    const std::uint8_t type = in.u8();
                    const auto data = readPayload(track);
                    track.tick = track.lastTick = tick;
                    ++m_eventCount;
                    if (type == metaEndOfTrack)
                        break;
                    meta(track, type, data);
                    continue;
                }
                if (byte == statusSysex || byte == statusEscape) {
                    const auto data = readPayload(track);
                    auto& sysex = m_song.sysexData;
                    track.tick = track.lastTick = tick;
                    if (m_counts) {
                        m_counts->sysexBytes += data.size();
                        return true;
                    }
                    track.next.timeNs = static_cast<std::int64_t>(tick);
                    track.next.dataOffset = static_cast<std::uint32_t>(sysex.size());
                    track.next.dataLength = static_cast<std::uint32_t>(data.size());
                    track.next.status = byte;
                    track.next.data1 = 0;
                    track.next.data2 = 0;
                    sysex.insert(sysex.end(), data.begin(), data.end());
                    ++m_eventCount;
                    return true;
                }
                // A stray system common or real-time byte: skipped with its data bytes,
                // running status kept.
                for (int i = systemDataBytes(byte); i > 0 && !in.atEnd() && in.peek() < 0x80; --i)
                    in.u8();
                track.tick = track.lastTick = tick;
            }
        } catch (const CursorEnd&) {
            // The track (its chunk, or the file) ends inside an event: the track is read up
            // to the last whole event, as if it ended there.
        }
        track.ended = true;
        return false;
    }

    void meta(TrackState& track, std::uint8_t type, std::span<const std::uint8_t> data)
    {
        const bool keptText = type == metaText || type == metaTrackName || type == metaLyric;
        const bool tempo = type == metaTempo && data.size() == 3 && m_ticksPerSecond == 0;
        if (m_counts) {
            m_counts->tempos += tempo;
            m_counts->texts += keptText;
            m_counts->textBytes += keptText ? std::min(data.size(), maxWordsBytes) : 0;
            return;
        }
        if (keptText) {
            // One event never gives more than all the words may hold.
            const auto kept = data.first(std::min(data.size(), maxWordsBytes));
            auto& bytes = m_song.textData;
            m_song.texts.push_back({static_cast<std::int64_t>(track.tick), static_cast<std::uint32_t>(bytes.size()),
                                    static_cast<std::uint32_t>(kept.size()), track.index, type});
            bytes.insert(bytes.end(), kept.begin(), kept.end());
        }
        if (type == metaTempo) {
            if (!tempo)
                return;
            const std::uint32_t us = std::uint32_t{data[0]} << 16 | std::uint32_t{data[1]} << 8 | data[2];
            m_tempos.push_back({track.tick, us, track.index});
        } else if (type == metaMarker) {
            const LoopMark mark = loopMark(data);
            if (mark == LoopMark::Start && !track.loopStartTick)
                track.loopStartTick = track.tick;
            else if (mark == LoopMark::End && !track.loopEndTick)
                track.loopEndTick = track.tick;
        } else if ((type == metaTrackName && !track.titleIsName) || (type == metaText && track.title.empty())) {
            // A track's name wins over its text.
            std::string text = titleText(data);
            if (!text.empty()) {
                track.title = std::move(text);
                track.titleIsName = type == metaTrackName;
            }
        }
    }

    // Times a track's loop markers; the earliest of every track counts.
    void timeLoopMarks(const TrackState& track, const TempoMap& map, std::int64_t startNs)
    {
        const auto earliest = [&](std::optional<std::int64_t>& kept, std::optional<std::uint64_t> tick) {
            if (!tick)
                return;
            const std::int64_t timeNs = addCapped(startNs, map.timeNs(*tick));
            if (!kept || timeNs < *kept)
                kept = timeNs;
        };
        earliest(m_loopStartNs, track.loopStartTick);
        earliest(m_loopEndNs, track.loopEndTick);
    }

    // The song's loop. Markers win over the controllers 116 and 117, which win over
    // controller 111; a loop end without a start loops from the start, a loop start without
    // an end runs to the end of the song, and an empty loop (its start not before its end)
    // is no loop. Controller 117 counts only after the first 116.
    std::optional<LoopPoints> loopPoints()
    {
        std::optional<std::int64_t> startNs = m_loopStartNs;
        std::optional<std::int64_t> endNs = m_loopEndNs;
        LoopMarks marks = LoopMarks::Markers;
        int plays = 0;
        if (!startNs && !endNs) {
            const auto& events = m_song.events;
            const auto controller = [&events](std::uint8_t number, std::vector<Event>::const_iterator from) {
                return std::find_if(from, events.end(), [number](const Event& event) {
                    return kindOf(event.status) == status::ControlChange && event.data1 == number;
                });
            };
            if (const auto loopFor = controller(cc::LoopFor, events.begin()); loopFor != events.end()) {
                marks = LoopMarks::Controllers116And117;
                startNs = loopFor->timeNs;
                plays = loopFor->data2;
                if (const auto next = controller(cc::LoopNext, loopFor); next != events.end())
                    endNs = next->timeNs;
            } else if (const auto first = controller(cc::LoopStart, events.begin()); first != events.end()) {
                marks = LoopMarks::Controller111;
                startNs = first->timeNs;
            } else {
                return std::nullopt;
            }
        }
        const LoopPoints loop{startNs.value_or(0), endNs.value_or(m_song.info.lengthNs)};
        if (loop.startNs >= loop.endNs)
            return std::nullopt;
        m_song.info.loopMarks = marks;
        m_song.info.loopPlays = plays;
        return loop;
    }

    static std::string trackName(const TrackState& track)
    {
        return "Track " + std::to_string(track.index + 1);
    }

    // The length and payload of a meta or SysEx event, checked against its chunk.
    std::span<const std::uint8_t> readPayload(TrackState& track)
    {
        ByteCursor& in = track.cursor;
        const std::size_t start = in.offset();
        std::uint32_t length;
        if (!in.vlq(length))
            throw MidiFileError(trackName(track) + " has a number longer than 4 bytes" + at(start), start);
        return in.bytes(length);
    }

    TempoMap tempoMap(std::span<const TempoChange> changes) const
    {
        if (m_ticksPerSecond > 0) {
            const TempoChange second{0, 1'000'000};
            return TempoMap::forTicksPerQuarter(m_ticksPerSecond, {&second, 1});
        }
        if (m_ticksPerQuarter > 0)
            return TempoMap::forTicksPerQuarter(m_ticksPerQuarter, changes);
        return TempoMap::forSmpte(m_framesPerSecond, m_ticksPerFrame);
    }

    static std::int64_t addCapped(std::int64_t a, std::int64_t b)
    {
        return b >= TempoMap::maxTimeNs - a ? TempoMap::maxTimeNs : a + b;
    }

    Song& m_song;
    std::size_t m_fileBytes;
    TrackCounts* m_counts = nullptr;  // set while counting: nothing is kept
    std::size_t m_declaredTracks = 0;
    int m_ticksPerQuarter = 0;
    int m_framesPerSecond = 0;
    int m_ticksPerFrame = 0;
    int m_ticksPerSecond = 0;  // a fixed clock, or 0
    std::size_t m_eventCount = 0;
    std::size_t m_noteCount = 0;
    std::vector<TrackTempo> m_tempos;
    std::vector<TempoChange> m_changes;  // m_tempos sorted for the tempo map
    std::optional<std::int64_t> m_loopStartNs;  // the earliest loopStart marker
    std::optional<std::int64_t> m_loopEndNs;    // the earliest loopEnd marker
};

// What a RIFF RMID file holds beside its SMF.
struct RiffExtras {
    RiffInfo info;
    std::optional<int> bankOffset;  // DBNK
    std::shared_ptr<SongBank> bank;
    std::string bankProblem;
};

// A zero-terminated text chunk of the INFO list: its bytes up to the first zero.
std::string infoText(std::span<const std::uint8_t> data)
{
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    return std::string(data.begin(), end);
}

// The DBNK chunk: a 16-bit little-endian bank offset, 0 to 127.
void readBankOffset(std::span<const std::uint8_t> data, RiffExtras& extras)
{
    if (data.size() >= 2)
        extras.bankOffset = std::min<int>(data[0] | data[1] << 8, 127);
}

void readInfoList(std::span<const std::uint8_t> list, RiffExtras& extras)
{
    ByteCursor cursor(list);
    try {
        while (cursor.remaining() >= 8) {
            const auto id = cursor.bytes(4);
            const std::uint32_t length = cursor.le32();
            const auto data = cursor.bytes(std::min<std::size_t>(length, cursor.remaining()));
            const std::string_view name(reinterpret_cast<const char*>(id.data()), 4);
            if (name == "INAM")
                extras.info.name = infoText(data);
            else if (name == "IART")
                extras.info.artist = infoText(data);
            else if (name == "ICOP")
                extras.info.copyright = infoText(data);
            else if (name == "IENC")
                extras.info.encoding = infoText(data);
            else if (name == "DBNK")
                readBankOffset(data, extras);
            cursor.skip(std::min<std::size_t>(length & 1, cursor.remaining()));
        }
    } catch (const CursorEnd&) {
        // a field cut short ends the list
    }
}

// A 64-bit FNV-1a hash of the bank's bytes: enough to tell one song's bank from the next's.
std::uint64_t bankHash(std::span<const std::uint8_t> bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 1099511628211ULL;
    return hash;
}

// The bank chunk, RIFF "sfbk" or "DLS ": kept whole, header included, when its size and the
// size its own header gives agree with what the file holds.
void readBank(std::span<const std::uint8_t> chunk, std::uint32_t declared, std::size_t available,
              SongBank::Kind kind, RiffExtras& extras)
{
    if (extras.bank || !extras.bankProblem.empty())
        return;  // the first bank is the song's
    if (declared > available) {
        extras.bankProblem = "the sound bank it carries is cut short: its size says " + std::to_string(declared)
                             + " bytes, the file holds " + std::to_string(available);
        return;
    }
    auto bank = std::make_shared<SongBank>();
    bank->kind = kind;
    bank->bytes.assign(chunk.begin(), chunk.end());
    bank->hash = bankHash(chunk);
    extras.bank = std::move(bank);
}

// The SMF inside a RIFF RMID file: the payload of its "data" chunk, which may run up to the
// end of the file when its length says more. The chunks after it are read for the song's
// INFO list, its bank offset and the bank it carries.
std::span<const std::uint8_t> riffMidiData(std::span<const std::uint8_t> bytes, std::size_t& base,
                                           RiffExtras& extras)
{
    if (!hasTag(bytes, 8, "RMID"))
        throw MidiFileError("The file is a RIFF file but not RIFF MIDI", 8);
    ByteCursor file(bytes.subspan(12), 12);
    std::optional<std::span<const std::uint8_t>> smf;
    std::size_t smfBase = 0;
    try {
        while (file.remaining() >= 8) {
            const std::size_t start = file.offset();
            const auto id = file.bytes(4);
            const std::uint32_t length = file.le32();
            const std::size_t available = file.remaining();
            const auto chunk = bytes.subspan(start, 8 + std::min<std::size_t>(length, available));
            const auto data = chunk.subspan(8);
            const std::string_view name(reinterpret_cast<const char*>(id.data()), 4);
            if (name == "data" && !smf) {
                smfBase = file.offset();
                smf = file.take(length).rest();
                file.skip(std::min<std::size_t>(length & 1, file.remaining()));
                continue;
            }
            if ((name == "LIST" || name == "RIFF") && hasTag(data, 0, "INFO"))
                readInfoList(data.subspan(4), extras);
            else if (name == "DBNK")
                readBankOffset(data, extras);
            else if (name == "RIFF" && hasTag(data, 0, "sfbk"))
                readBank(chunk, length, available, SongBank::Kind::SoundFont, extras);
            else if ((name == "RIFF" || name == "LIST") && hasTag(data, 0, "DLS "))
                readBank(chunk, length, available, SongBank::Kind::Dls, extras);
            // Chunks are padded to an even size. Counted in 64 bits: a length of 0xFFFFFFFF
            // padded must not wrap around to a skip of nothing.
            file.skip(std::size_t{length} + (length & 1));
        }
    } catch (const CursorEnd&) {
        // a chunk that runs past the end: nothing comes after it
    }
    if (!smf)
        throw MidiFileError("The RIFF MIDI file has no MIDI data", file.offset());
    base = smfBase;
    if (extras.bank) {
        // Without a DBNK chunk the bank sits one bank up, a DLS bank as a SoundFont: the
        // song selects its presets at bank 1 and above, and bank 0 stays General MIDI's.
        extras.bank->offset = extras.bankOffset.value_or(1);
        // A DLS bank in a LIST is the same bank under another chunk name.
        if (extras.bank->kind == SongBank::Kind::Dls && hasTag(extras.bank->bytes, 0, "LIST"))
            std::memcpy(extras.bank->bytes.data(), "RIFF", 4);
    }
    return *smf;
}

void refuseUnlessRegular(const struct stat& info)
{
    const FileKind kind = fileKindOf(info);
    if (kind != FileKind::File)
        throw MidiFileError("The path is " + notAFileText(kind), 0);
}

} // namespace

namespace {

// A game's music: converted to MIDI, then read by the format's own clock.
Song parseGameSong(std::span<const std::uint8_t> bytes, SongFormat format)
{
    const ConvertedSong converted = convertGameSong(bytes, format);
    if (!hasTag(converted.smf, 0, "MThd"))
        throw MidiFileError(std::string("The ") + songFormatName(format) + " file cannot be converted to MIDI", 0);
    Song song;
    try {
        SmfReader reader(song, bytes.size() + converted.smf.size());
        reader.useClock(converted.ticksPerSecond);
        reader.read(ByteCursor(converted.smf, 0));
    } catch (const MidiFileError& error) {
        throw MidiFileError(std::string("The ") + songFormatName(format) + " file's music cannot be read: " +
                                error.what(),
                            0);
    }
    song.info.source = format;
    song.info.ticksPerSecond = converted.ticksPerSecond;
    return song;
}

} // namespace

Song parseMidi(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        throw MidiFileError("The file is empty", 0);
    if (bytes.size() > maxFileBytes)
        throw MidiFileError("The file is too large for a MIDI file", 0);
    if (const SongFormat format = songFormatOf(bytes); isGameFormat(format)) {
        try {
            return parseGameSong(bytes, format);
        } catch (const std::bad_alloc&) {
            throw MidiFileError("The file is too large to read into memory", 0);
        }
    }

    std::size_t base = 0;
    std::span<const std::uint8_t> smf = bytes;
    RiffExtras extras;
    if (hasTag(bytes, 0, "RIFF")) {
        smf = riffMidiData(bytes, base, extras);
        if (!hasTag(smf, 0, "MThd"))
            throw MidiFileError("The RIFF MIDI file's data is not a MIDI file", base);
    } else if (!hasTag(bytes, 0, "MThd")) {
        throw MidiFileError("The file is not a MIDI file", 0);
    }

    try {
        Song song;
        SmfReader(song, bytes.size()).read(ByteCursor(smf, base));
        if (base > 0)
            song.info.source = SongFormat::Rmid;
        song.info.riff = std::move(extras.info);
        song.bank = std::move(extras.bank);
        song.bankProblem = std::move(extras.bankProblem);
        return song;
    } catch (const std::bad_alloc&) {
        throw MidiFileError("The file is too large to read into memory", 0);
    }
}

std::vector<std::uint8_t> readMidiBytes(const std::string& path)
{
    // A named pipe would block the open until a writer comes, and opening some devices
    // does something (a tape rewinds): anything but a regular file is refused by its type
    // first, and opened without blocking in case the path changes in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        refuseUnlessRegular(info);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw MidiFileError("The file does not exist", 0);
        throw MidiFileError(std::string("The file cannot be opened: ") + std::strerror(error), 0);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    if (::fstat(fd, &info) != 0)
        throw MidiFileError(std::string("The file cannot be read: ") + std::strerror(errno), 0);
    refuseUnlessRegular(info);
    if (static_cast<std::uint64_t>(info.st_size) > maxFileBytes)
        throw MidiFileError("The file is too large for a MIDI file", 0);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw MidiFileError(std::string("The file cannot be read: ") + std::strerror(errno), done);
        }
        if (got == 0)
            break;  // the file shrank while we read it
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

Song readMidiFile(const std::string& path)
{
    return parseMidi(readMidiBytes(path));
}

} // namespace midi
