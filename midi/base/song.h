#pragma once

#include "midi/base/filekind.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace midi {

// One message for the synthesiser at its absolute time. The timeline of a song holds
// only what is sent to the synthesiser (channel messages and SysEx); meta events are
// folded into the tempo map and the song's information.
struct Event {
    std::int64_t timeNs = 0;       // from the start of the song
    std::uint32_t dataOffset = 0;  // SysEx: first byte in Song::sysexData
    std::uint32_t dataLength = 0;  // SysEx: byte count (the F0 / F7 lead byte not included)
    std::uint8_t status = 0;       // 0x80..0xEF channel message, 0xF0 SysEx, 0xF7 escaped bytes
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// Where a song loops when it is played over and over, as game music does: from startNs to
// endNs, start before end. Marked in the file by markers named loopStart and loopEnd, by
// the controllers 116 (start) and 117 (end) of EMIDI and XMI, or by RPG Maker's controller
// 111 at the start (the loop then runs to the end of the song); the first that the file
// holds, in that order, counts.
struct LoopPoints {
    std::int64_t startNs = 0;
    std::int64_t endNs = 0;
    bool operator==(const LoopPoints&) const = default;
};

// Which of those marks the song's loop.
enum class LoopMarks { None, Markers, Controllers116And117, Controller111 };

// What an RMID file's INFO list says of the song, its bytes as the file has them (their
// closing zeros dropped); encoding is the character set the others are written in (IENC),
// empty when the file does not say.
struct RiffInfo {
    std::string name;       // INAM
    std::string artist;     // IART
    std::string copyright;  // ICOP
    std::string encoding;   // IENC
    bool operator==(const RiffInfo&) const = default;
};

// A sound bank for one song, played above the chosen SoundFont. Either an RMID file carries
// it: a SoundFont (RIFF "sfbk", as RMIDI files have it) or a DLS bank (RIFF "DLS ", the
// classic RMID's), its bytes whole from its RIFF header; or it is a file beside the song
// (see bankBeside), named by its path. Its presets are heard at their bank plus offset (an
// RMID's DBNK, else 1; 0 for a file beside the song).
struct SongBank {
    enum class Kind { SoundFont, Dls };
    enum class Where { InTheFile, BesideTheSong, TheFolders };
    Kind kind = Kind::SoundFont;
    Where where = Where::InTheFile;
    std::vector<std::uint8_t> bytes;  // in the file: the bank
    std::string path;                 // beside the song: the bank's file
    int offset = 1;
    std::uint64_t hash = 0;  // of the bytes: the same bank carried by the next song is kept
};

struct SongInfo {
    int format = 0;                // 0, 1 or 2
    int trackCount = 0;
    int division = 0;              // the header's raw 16-bit value, sign-extended
    std::size_t eventCount = 0;    // every event of every track, meta events included
    std::size_t noteCount = 0;     // note-ons with a velocity above 0
    std::string title;             // first track name (or text) of the first track that has one
    std::int64_t lengthNs = 0;     // time of the last event of any track, end of track included
    std::optional<LoopPoints> loop;  // none: the file marks no loop (or an empty one)
    LoopMarks loopMarks = LoopMarks::None;  // what marks the loop; None when there is none
    int loopPlays = 0;             // controller 116's value: the times the loop plays, 0 for ever
    SongFormat source = SongFormat::Smf;  // what the file holds; a game's music is converted
    int ticksPerSecond = 0;        // the clock of a game's converted music; 0 for MIDI
    RiffInfo riff;                 // an RMID file's INFO list; empty for a Standard MIDI File
};

// A text, track name or lyric meta event (types 1, 3 and 5) at its time, kept for the words
// of a karaoke song and its title. Its bytes, as the file has them, are
// Song::textData[offset, offset + length).
struct TextEvent {
    std::int64_t timeNs = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t track = 0;  // from 0, in file order
    std::uint8_t type = 0;
};

struct Song {
    SongInfo info;
    std::vector<Event> events;          // sorted by time; same-time events keep file order
    std::vector<std::uint8_t> sysexData;
    std::vector<TextEvent> texts;       // each track's in file order, the tracks interleaved
    std::vector<std::uint8_t> textData;
    std::shared_ptr<const SongBank> bank;  // the bank the file carries; null: none
    // Why the bank the file carries is not kept (cut short, its size a lie, no bank at all),
    // plain words with no trailing "."; the song plays without it.
    std::string bankProblem;
};

// The bytes of a SysEx (F0) or of escaped bytes (F7) without their lead byte; empty for any
// other event, and for one whose bytes lie outside the song's SysEx data.
inline std::span<const std::uint8_t> sysexOf(const Song& song, const Event& event) noexcept
{
    if (event.status != 0xF0 && event.status != 0xF7)
        return {};
    const auto& data = song.sysexData;
    if (event.dataOffset > data.size() || event.dataLength > data.size() - event.dataOffset)
        return {};
    return std::span(data).subspan(event.dataOffset, event.dataLength);
}

// A file that cannot be read as MIDI. what() says in plain words what is wrong, with no
// trailing "."; offset() is the byte where reading stopped.
class MidiFileError : public std::runtime_error {
public:
    MidiFileError(const std::string& message, std::size_t offset)
        : std::runtime_error(message), m_offset(offset)
    {
    }
    std::size_t offset() const { return m_offset; }

private:
    std::size_t m_offset;
};

// Reads a Standard MIDI File (format 0, 1 or 2), a RIFF RMID file, or a game's music (MUS,
// XMI, HMP, HMI) converted to MIDI, chosen by content.
Song parseMidi(std::span<const std::uint8_t> bytes);
// A MIDI file's bytes, read with the care a path from anywhere needs: anything but a regular
// file is refused by its type without blocking, and so is a file too large to be a song.
std::vector<std::uint8_t> readMidiBytes(const std::string& path);
Song readMidiFile(const std::string& path);

} // namespace midi
