// Reads Standard MIDI Files (formats 0, 1 and 2) and RIFF RMID files into a Song: one
// time-sorted list of what the synthesiser is sent, with exact times from the tempo map.
#include "midi/bytecursor.h"
#include "midi/song.h"
#include "midi/tempomap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

constexpr std::uint8_t statusNoteOn = 0x90;
constexpr std::uint8_t statusSysex = 0xF0;
constexpr std::uint8_t statusEscape = 0xF7;
constexpr std::uint8_t statusMeta = 0xFF;
constexpr std::uint8_t metaText = 0x01;
constexpr std::uint8_t metaTrackName = 0x03;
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

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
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

// Text of a name or text event as a title: trailing NULs and blanks dropped.
std::string titleText(std::span<const std::uint8_t> data)
{
    std::size_t size = data.size();
    while (size > 0 && (data[size - 1] == 0 || data[size - 1] == ' ' || data[size - 1] == '\r' ||
                        data[size - 1] == '\n' || data[size - 1] == '\t'))
        --size;
    return std::string(reinterpret_cast<const char*>(data.data()), size);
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

struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct TrackTempo {
    std::uint64_t tick;
    std::uint32_t usPerQuarter;
    std::uint32_t track;
};

// Reads the track chunks of one SMF into a Song. Events are first stored with their tick in
// Event::timeNs; once every tempo event is known the ticks become times.
class SmfReader {
public:
    explicit SmfReader(Song& song) : m_song(song) {}

    void read(ByteCursor file)
    {
        readHeader(file);
        std::size_t tracksRead = 0;
        while (tracksRead < m_declaredTracks && file.remaining() >= 8) {
            const auto id = file.bytes(4);
            const std::uint32_t length = file.be32();
            if (std::memcmp(id.data(), "MTrk", 4) == 0) {
                // A length that runs past the end of the file is read up to the end.
                ByteCursor track = file.take(length);
                readTrack(track, tracksRead);
                ++tracksRead;
            } else if (length <= file.remaining()) {
                file.skip(length);  // a chunk of another kind
            } else {
                break;  // an unknown chunk that runs past the end: nothing more to read
            }
        }
        if (tracksRead == 0)
            throw MidiFileError("The file ends before its first track", file.offset());
        m_song.info.trackCount = static_cast<int>(tracksRead);
        timeEvents();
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

    void readTrack(ByteCursor& track, std::size_t index)
    {
        auto& events = m_song.events;
        auto& sysex = m_song.sysexData;
        const std::size_t begin = events.size();
        const auto trackNumber = static_cast<std::uint32_t>(index + 1);
        std::uint64_t tick = 0;
        std::uint64_t lastTick = 0;
        std::uint8_t running = 0;
        std::size_t eventCount = 0;
        std::size_t noteCount = 0;
        std::string title;
        bool titleIsName = false;

        try {
            while (!track.atEnd()) {
                std::uint32_t delta;
                const std::size_t eventStart = track.offset();
                if (!track.vlq(delta))
                    throw MidiFileError("Track " + std::to_string(trackNumber) +
                                            " has a number longer than 4 bytes" + at(eventStart),
                                        eventStart);
                const std::uint64_t eventTick = tick + delta;
                std::uint8_t byte = track.u8();

                if (byte < 0xF0) {
                    std::uint8_t status;
                    std::uint8_t data1;
                    if (byte & 0x80) {
                        status = byte;
                        data1 = track.u8() & 0x7F;
                    } else {
                        if (running == 0)
                            throw MidiFileError("Track " + std::to_string(trackNumber) +
                                                    " has a data byte without a status" +
                                                    at(track.offset() - 1),
                                                track.offset() - 1);
                        status = running;
                        data1 = byte;
                    }
                    std::uint8_t data2 = 0;
                    // Program change (Cn) and channel pressure (Dn) carry one data byte.
                    if ((status & 0xE0) != 0xC0)
                        data2 = track.u8() & 0x7F;
                    running = status;
                    Event event;
                    event.timeNs = static_cast<std::int64_t>(eventTick);
                    event.status = status;
                    event.data1 = data1;
                    event.data2 = data2;
                    events.push_back(event);
                    noteCount += (status & 0xF0) == statusNoteOn && data2 != 0;
                } else if (byte == statusMeta) {
                    const std::uint8_t type = track.u8();
                    const auto data = readPayload(track, trackNumber);
                    if (type == metaEndOfTrack) {
                        tick = lastTick = eventTick;
                        ++eventCount;
                        break;
                    }
                    if (type == metaTempo && data.size() == 3) {
                        const std::uint32_t us = std::uint32_t{data[0]} << 16 |
                                                 std::uint32_t{data[1]} << 8 | data[2];
                        m_tempos.push_back({eventTick, us, trackNumber - 1});
                    } else if ((type == metaTrackName && !titleIsName) ||
                               (type == metaText && title.empty())) {
                        std::string text = titleText(data);
                        if (!text.empty()) {
                            title = std::move(text);
                            titleIsName = type == metaTrackName;
                        }
                    }
                } else if (byte == statusSysex || byte == statusEscape) {
                    const auto data = readPayload(track, trackNumber);
                    Event event;
                    event.timeNs = static_cast<std::int64_t>(eventTick);
                    event.dataOffset = static_cast<std::uint32_t>(sysex.size());
                    event.dataLength = static_cast<std::uint32_t>(data.size());
                    event.status = byte;
                    sysex.insert(sysex.end(), data.begin(), data.end());
                    events.push_back(event);
                } else {
                    // A stray system common or real-time byte: skipped with its data bytes,
                    // running status kept.
                    for (int i = systemDataBytes(byte); i > 0 && !track.atEnd() && track.peek() < 0x80; --i)
                        track.u8();
                    tick = lastTick = eventTick;
                    continue;
                }
                tick = lastTick = eventTick;
                ++eventCount;
            }
        } catch (const CursorEnd&) {
            // The track (its chunk, or the file) ends inside an event: the track is read up
            // to the last whole event, as if it ended there.
        }

        m_song.info.eventCount += eventCount;
        m_song.info.noteCount += noteCount;
        if (m_song.info.title.empty() && !title.empty())
            m_song.info.title = std::move(title);
        m_runs.push_back({begin, events.size()});
        m_lastTicks.push_back(lastTick);
    }

    // The length and payload of a meta or SysEx event, checked against its chunk.
    std::span<const std::uint8_t> readPayload(ByteCursor& track, std::uint32_t trackNumber)
    {
        const std::size_t start = track.offset();
        std::uint32_t length;
        if (!track.vlq(length))
            throw MidiFileError("Track " + std::to_string(trackNumber) +
                                    " has a number longer than 4 bytes" + at(start),
                                start);
        return track.bytes(length);
    }

    TempoMap tempoMap(std::span<const TempoChange> changes) const
    {
        if (m_ticksPerQuarter > 0)
            return TempoMap::forTicksPerQuarter(m_ticksPerQuarter, changes);
        return TempoMap::forSmpte(m_framesPerSecond, m_ticksPerFrame);
    }

    void timeEvents()
    {
        auto& events = m_song.events;
        std::vector<TempoChange> changes;

        if (m_song.info.format == 2) {
            // Each track is its own sequence with its own tempo; they play one after another.
            std::int64_t startNs = 0;
            for (std::size_t t = 0; t < m_runs.size(); ++t) {
                changes.clear();
                for (const TrackTempo& tempo : m_tempos)
                    if (tempo.track == t)
                        changes.push_back({tempo.tick, tempo.usPerQuarter});
                const TempoMap map = tempoMap(changes);
                TempoMap::Cursor cursor(map);
                for (std::size_t i = m_runs[t].begin; i < m_runs[t].end; ++i)
                    events[i].timeNs = addCapped(startNs, cursor.timeNs(static_cast<std::uint64_t>(events[i].timeNs)));
                startNs = addCapped(startNs, map.timeNs(m_lastTicks[t]));
            }
            m_song.info.lengthNs = startNs;
            return;
        }

        // Formats 0 and 1: one tempo map from the tempo events of every track, in time
        // order; at one tick, the later track's tempo holds.
        std::stable_sort(m_tempos.begin(), m_tempos.end(),
                         [](const TrackTempo& a, const TrackTempo& b) { return a.tick < b.tick; });
        changes.reserve(m_tempos.size());
        for (const TrackTempo& tempo : m_tempos)
            changes.push_back({tempo.tick, tempo.usPerQuarter});
        const TempoMap map = tempoMap(changes);

        std::int64_t lengthNs = 0;
        std::size_t nonEmptyRuns = 0;
        for (std::size_t t = 0; t < m_runs.size(); ++t) {
            TempoMap::Cursor cursor(map);
            for (std::size_t i = m_runs[t].begin; i < m_runs[t].end; ++i)
                events[i].timeNs = cursor.timeNs(static_cast<std::uint64_t>(events[i].timeNs));
            lengthNs = std::max(lengthNs, map.timeNs(m_lastTicks[t]));
            nonEmptyRuns += m_runs[t].begin != m_runs[t].end;
        }
        m_song.info.lengthNs = lengthNs;
        if (nonEmptyRuns > 1)
            mergeRuns();
    }

    static std::int64_t addCapped(std::int64_t a, std::int64_t b)
    {
        return b >= TempoMap::maxTimeNs - a ? TempoMap::maxTimeNs : a + b;
    }

    // Merges the tracks' time-sorted runs into one list. Equal times keep track order, and
    // within a track, file order: a note-off before a note-on at one tick stays before it.
    void mergeRuns()
    {
        const auto& events = m_song.events;
        std::vector<Run> runs;
        for (const Run& run : m_runs)
            if (run.begin != run.end)
                runs.push_back(run);

        // A binary min-heap of run indices, keyed by (time of the run's next event, run).
        std::vector<std::size_t> heap(runs.size());
        const auto less = [&](std::size_t a, std::size_t b) {
            const std::int64_t ta = events[runs[a].begin].timeNs;
            const std::int64_t tb = events[runs[b].begin].timeNs;
            return ta < tb || (ta == tb && a < b);
        };
        const auto siftDown = [&](std::size_t i) {
            const std::size_t n = heap.size();
            for (;;) {
                std::size_t smallest = i;
                const std::size_t l = 2 * i + 1;
                const std::size_t r = l + 1;
                if (l < n && less(heap[l], heap[smallest]))
                    smallest = l;
                if (r < n && less(heap[r], heap[smallest]))
                    smallest = r;
                if (smallest == i)
                    return;
                std::swap(heap[i], heap[smallest]);
                i = smallest;
            }
        };
        for (std::size_t i = 0; i < heap.size(); ++i)
            heap[i] = i;
        for (std::size_t i = heap.size() / 2; i-- > 0;)
            siftDown(i);

        std::vector<Event> merged;
        merged.reserve(events.size());
        adviseHugePages(merged);
        while (!heap.empty()) {
            const std::size_t top = heap[0];
            Run& run = runs[top];
            // Take events from this run while they still come before every other run's next.
            std::int64_t limit = TempoMap::maxTimeNs;
            std::size_t limitRun = runs.size();
            for (std::size_t c = 1; c <= 2 && c < heap.size(); ++c) {
                const std::int64_t t = events[runs[heap[c]].begin].timeNs;
                if (t < limit || (t == limit && heap[c] < limitRun)) {
                    limit = t;
                    limitRun = heap[c];
                }
            }
            do {
                merged.push_back(events[run.begin]);
                ++run.begin;
            } while (run.begin != run.end &&
                     (events[run.begin].timeNs < limit || (events[run.begin].timeNs == limit && top < limitRun)));
            if (run.begin == run.end) {
                heap[0] = heap.back();
                heap.pop_back();
            }
            if (!heap.empty())
                siftDown(0);
        }
        m_song.events = std::move(merged);
    }

    Song& m_song;
    std::size_t m_declaredTracks = 0;
    int m_ticksPerQuarter = 0;
    int m_framesPerSecond = 0;
    int m_ticksPerFrame = 0;
    std::vector<Run> m_runs;
    std::vector<std::uint64_t> m_lastTicks;
    std::vector<TrackTempo> m_tempos;
};

// The SMF inside a RIFF RMID file: the payload of its "data" chunk.
std::span<const std::uint8_t> riffMidiData(std::span<const std::uint8_t> bytes, std::size_t& base)
{
    if (!hasTag(bytes, 8, "RMID"))
        throw MidiFileError("The file is a RIFF file but not RIFF MIDI", 8);
    std::size_t pos = 12;
    while (bytes.size() - pos >= 8) {
        const std::uint32_t length = le32(bytes.data() + pos + 4);
        const std::size_t dataStart = pos + 8;
        const std::size_t available = bytes.size() - dataStart;
        if (hasTag(bytes, pos, "data")) {
            base = dataStart;
            return bytes.subspan(dataStart, std::min<std::size_t>(length, available));
        }
        if (length >= available)
            break;
        pos = dataStart + length + (length & 1);  // chunks are padded to an even size
        if (pos > bytes.size())
            break;
    }
    throw MidiFileError("The RIFF MIDI file has no MIDI data", pos);
}

} // namespace

Song parseMidi(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        throw MidiFileError("The file is empty", 0);
    if (bytes.size() > maxFileBytes)
        throw MidiFileError("The file is too large for a MIDI file", 0);

    std::size_t base = 0;
    std::span<const std::uint8_t> smf = bytes;
    if (hasTag(bytes, 0, "RIFF")) {
        smf = riffMidiData(bytes, base);
        if (!hasTag(smf, 0, "MThd"))
            throw MidiFileError("The RIFF MIDI file's data is not a MIDI file", base);
    } else if (!hasTag(bytes, 0, "MThd")) {
        throw MidiFileError("The file is not a MIDI file", 0);
    }

    Song song;
    // No event takes less than 2 bytes of the file, so the timeline never has to grow and
    // be copied. Pages of the reserve that are never written cost no memory.
    song.events.reserve(smf.size() / 2 + 1);
    adviseHugePages(song.events);
    SmfReader(song).read(ByteCursor(smf, base));
    return song;
}

Song readMidiFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw MidiFileError(std::string("The file cannot be read: ") + std::strerror(errno), 0);
    if (S_ISDIR(info.st_mode))
        throw MidiFileError("The path is a folder, not a file", 0);
    if (!S_ISREG(info.st_mode))
        throw MidiFileError("The path is not a regular file", 0);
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
    return parseMidi(bytes);
}

} // namespace midi
