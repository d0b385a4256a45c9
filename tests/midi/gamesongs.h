#pragma once

// Writes short tunes in the music formats of DOS games (MUS, XMI, HMP, HMI) for tests: each
// note follows the one before at once, on channel 1, at velocity 100, on the square lead
// (program 80), whose pitch a render shows plainly. The same tune as a
// Standard MIDI File comes from tuneAsSmf().
#include "smfbuilder.h"

#include <cstring>
#include <string>
#include <vector>

namespace tonvik::test {

struct TuneNote {
    std::uint8_t key = 60;
    std::uint32_t ticks = 0;  // in the format's own ticks
};
using Tune = std::vector<TuneNote>;

constexpr std::uint8_t tuneProgram = 80;

// C4 for 2 s, E4 for 0.5 s, G4 for 0.75 s: 3.25 s, at a clock of `ticksPerSecond`.
inline Tune threeNotes(std::uint32_t ticksPerSecond)
{
    return {{60, 2 * ticksPerSecond}, {64, ticksPerSecond / 2}, {67, 3 * ticksPerSecond / 4}};
}

inline void appendLe16(Bytes& to, std::uint32_t value)
{
    to.push_back(static_cast<std::uint8_t>(value));
    to.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendLe32(Bytes& to, std::uint32_t value)
{
    appendLe16(to, value & 0xFFFF);
    appendLe16(to, value >> 16);
}

inline void appendText(Bytes& to, const char* text)
{
    to.insert(to.end(), text, text + std::strlen(text));
}

// id Software's MUS: 140 ticks a second.
inline Bytes musSong(const Tune& tune)
{
    Bytes score{0x40, 0x00, tuneProgram};  // change controller 0, the instrument
    for (const TuneNote& note : tune) {
        score.insert(score.end(), {0x90, static_cast<std::uint8_t>(note.key | 0x80), 100});  // play, with volume
        append(score, vlq(note.ticks));
        score.insert(score.end(), {0x00, note.key});  // release
    }
    score.push_back(0x60);  // score end
    Bytes file;
    appendText(file, "MUS\x1A");
    appendLe16(file, static_cast<std::uint32_t>(score.size()));
    appendLe16(file, 18);  // where the score starts: after the header and one instrument
    appendLe16(file, 1);   // primary channels
    appendLe16(file, 0);   // secondary channels
    appendLe16(file, 1);   // instruments
    appendLe16(file, 0);
    appendLe16(file, 0);   // instrument 0, the piano
    append(file, score);
    return file;
}

inline void appendChunk(Bytes& to, const char* id, const Bytes& body)
{
    appendText(to, id);
    appendBe32(to, static_cast<std::uint32_t>(body.size()));
    append(to, body);
    if (body.size() % 2)
        to.push_back(0);
}

// One XMI sequence (FORM XMID): 120 ticks a second; a note-on carries its duration. `lead`:
// events (and delays) before the tune.
inline Bytes xmiSequence(const Tune& tune, const Bytes& lead = {})
{
    Bytes events{0xC0, tuneProgram};
    append(events, lead);
    for (const TuneNote& note : tune) {
        events.insert(events.end(), {0x90, note.key, 100});
        append(events, vlq(note.ticks));
        for (std::uint32_t left = note.ticks; left > 0; left -= std::min<std::uint32_t>(left, 127))
            events.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(left, 127)));
    }
    events.insert(events.end(), {0xFF, 0x2F, 0x00});
    Bytes form;
    appendText(form, "XMID");
    appendChunk(form, "EVNT", events);
    Bytes chunk;
    appendChunk(chunk, "FORM", form);
    return chunk;
}

// An XMI file of one sequence or several: FORM XDIR (their count), then CAT XMID.
inline Bytes xmiSong(const std::vector<Tune>& sequences, const Bytes& lead = {})
{
    Bytes info;
    appendLe16(info, static_cast<std::uint32_t>(sequences.size()));
    Bytes directory;
    appendText(directory, "XDIR");
    appendChunk(directory, "INFO", info);
    Bytes catalogue;
    appendText(catalogue, "XMID");
    for (const Tune& tune : sequences)
        append(catalogue, xmiSequence(tune, lead));
    Bytes file;
    appendChunk(file, "FORM", directory);
    appendChunk(file, "CAT ", catalogue);
    return file;
}

// HMP's numbers: seven bits a byte, the lowest first, the last byte marked by its top bit.
inline Bytes hmpNumber(std::uint32_t value)
{
    Bytes out;
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    return out;
}

// Human Machine Interfaces' HMP, one track, at `ticksPerSecond`.
inline Bytes hmpSong(const Tune& tune, std::uint32_t ticksPerSecond)
{
    Bytes track = hmpNumber(0);
    track.insert(track.end(), {0xC0, tuneProgram});
    std::uint32_t delta = 0;
    for (const TuneNote& note : tune) {
        append(track, hmpNumber(delta));
        track.insert(track.end(), {0x90, note.key, 100});
        append(track, hmpNumber(note.ticks));
        track.insert(track.end(), {0x80, note.key, 0});
        delta = 0;
    }
    append(track, hmpNumber(0));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    Bytes file;
    appendText(file, "HMIMIDIP");
    file.resize(32, 0);
    appendLe32(file, 0);  // the file's length, unused
    file.resize(48, 0);
    appendLe32(file, 1);  // tracks
    appendLe32(file, 0);
    appendLe32(file, ticksPerSecond);
    appendLe32(file, 0);  // the song's length in seconds, unused
    file.resize(0x308, 0);
    appendLe32(file, 0);  // the track's number
    appendLe32(file, static_cast<std::uint32_t>(12 + track.size()));
    appendLe32(file, 0);
    append(file, track);
    return file;
}

// Human Machine Interfaces' HMI, one track, at `ticksPerSecond`; a note-on carries its
// duration.
inline Bytes hmiSong(const Tune& tune, std::uint8_t ticksPerSecond)
{
    constexpr std::size_t trackAt = 374;
    constexpr std::uint32_t trackHeader = 0x5B;
    Bytes file;
    appendText(file, "HMI-MIDISONG061595");
    file.resize(370, 0);
    file[212] = ticksPerSecond;
    file[228] = 1;  // tracks
    appendLe32(file, trackAt);
    appendText(file, "HMI-MIDITRACK");
    file.resize(trackAt + 0x57, 0);
    appendLe32(file, trackHeader);
    file.resize(trackAt + trackHeader, 0);
    file.insert(file.end(), {0x00, 0xC0, tuneProgram});
    std::uint32_t delta = 0;
    for (const TuneNote& note : tune) {
        append(file, vlq(delta));
        file.insert(file.end(), {0x90, note.key, 100});
        append(file, vlq(note.ticks));
        delta = note.ticks;
    }
    append(file, vlq(delta));
    file.insert(file.end(), {0xFF, 0x2F, 0x00});
    return file;
}

// The tune as a Standard MIDI File whose ticks run at `ticksPerSecond`.
inline Bytes tuneAsSmf(const Tune& tune, std::uint16_t ticksPerSecond)
{
    SmfBuilder smf(0, ticksPerSecond);
    TrackBuilder& track = smf.track();
    track.tempo(0, 1'000'000).event(0, {0xC0, tuneProgram});
    for (const TuneNote& note : tune)
        track.event(0, {0x90, note.key, 100}).event(note.ticks, {0x80, note.key, 0});
    track.end(0);
    return smf.build();
}

} // namespace tonvik::test
