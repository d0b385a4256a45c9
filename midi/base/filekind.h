#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct stat;

namespace midi {

// What a path names, told by its type alone: a file is read, anything else is refused
// before it is opened. Opening a named pipe blocks until a writer comes, and opening some
// devices does something (a tape rewinds).
enum class FileKind { File, Missing, Folder, NamedPipe, Device, Other };

// The kind of what the path names, following links; Missing when stat() fails.
FileKind fileKindOf(const std::string& path);
FileKind fileKindOf(const struct stat& info);

// What a path of this kind is, for a message: "a named pipe, not a file"; empty for File
// and Missing, which opening the path itself tells apart.
std::string notAFileText(FileKind kind);

// What a song file holds, told by its first bytes: a Standard MIDI File, a RIFF RMID file,
// or the music of a DOS game (id Software's MUS, the Miles Sound System's Extended MIDI,
// Human Machine Interfaces' HMP and HMI), which is converted to MIDI when it is read.
enum class SongFormat { Unknown, Smf, Rmid, Mus, Xmi, Hmp, Hmi };

// The first bytes that tell every format apart.
constexpr std::size_t songFormatHeadBytes = 12;

SongFormat songFormatOf(std::span<const std::uint8_t> head);
// By the name's ending alone, in any letter case: ".mid" is Smf, ".xmi" Xmi; Unknown for any
// other ending.
SongFormat songFormatOfName(std::string_view name);
// The format's short name for a message: "MUS", "XMI", "HMP", "HMI", "MIDI", "RMID".
const char* songFormatName(SongFormat format);
// A game's music, which is converted to MIDI before it is read.
constexpr bool isGameFormat(SongFormat format)
{
    return format == SongFormat::Mus || format == SongFormat::Xmi || format == SongFormat::Hmp ||
           format == SongFormat::Hmi;
}

} // namespace midi
