/*
 * Sorts paths and songs into the kinds the rest of the program acts on. A path is judged by its
 * stat() mode alone, without being opened; a song is judged either by its leading bytes or by its
 * name's ending, and the two answers are independent and may disagree. Nothing here throws on
 * unrecognised input: it falls through to Other or Unknown. The functions keep no state, so they
 * can be called in any order.
 */
#include "midi/base/filekind.h"

#include <cstring>

#include <sys/stat.h>

namespace midi {

FileKind fileKindOf(const std::string& path)
{
    struct stat info {};
    // Every stat() failure ends up here, so a path behind an unreadable folder also counts as
    // Missing.
    if (::stat(path.c_str(), &info) != 0)
        return FileKind::Missing;
    return fileKindOf(info);
}

FileKind fileKindOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return FileKind::File;
    if (S_ISDIR(info.st_mode))
        return FileKind::Folder;
    if (S_ISFIFO(info.st_mode))
        return FileKind::NamedPipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return FileKind::Device;
    // Sockets, for example, end here.
    return FileKind::Other;
}

std::string notAFileText(FileKind kind)
{
    switch (kind) {
    case FileKind::File:
    case FileKind::Missing:
        return {};
    case FileKind::Folder:
        return "a folder, not a file";
    case FileKind::NamedPipe:
        return "a named pipe, not a file";
    case FileKind::Device:
        return "a device, not a file";
    case FileKind::Other:
        break;
    }
    return "not a regular file";
}

SongFormat songFormatOf(std::span<const std::uint8_t> head)
{
    // The size test comes first, so a short or empty head matches nothing instead of being read
    // past its end: "RMID" at offset 8 needs 12 bytes.
    const auto has = [head](std::size_t offset, const char* tag) {
        const std::size_t size = std::strlen(tag);
        return head.size() >= offset + size && std::memcmp(head.data() + offset, tag, size) == 0;
    };
    if (has(0, "MThd"))
        return SongFormat::Smf;
    // Bytes 4 to 7 hold the chunk's length and are not compared.
    if (has(0, "RIFF") && has(8, "RMID"))
        return SongFormat::Rmid;
    if (has(0, "MUS\x1A"))
        return SongFormat::Mus;
    // An XMI is a catalogue of sequences (FORM XDIR, then CAT XMID), or one sequence alone.
    if ((has(0, "FORM") && (has(8, "XDIR") || has(8, "XMID"))) || (has(0, "CAT ") && has(8, "XMID")))
        return SongFormat::Xmi;
    if (has(0, "HMIMIDIP"))
        return SongFormat::Hmp;
    if (has(0, "HMI-MIDISONG"))
        return SongFormat::Hmi;
    return SongFormat::Unknown;
}

SongFormat songFormatOfName(std::string_view name)
{
    // Only the last dot counts: "a.mid.xmi" gives "xmi", while "song." gives an empty ending and
    // so Unknown.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return SongFormat::Unknown;
    std::string ending(name.substr(dot + 1));
    // Only ASCII letters are lowered, so the locale has no influence.
    for (char& c : ending)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    if (ending == "mid" || ending == "midi" || ending == "kar")
        return SongFormat::Smf;
    if (ending == "rmi")
        return SongFormat::Rmid;
    if (ending == "mus")
        return SongFormat::Mus;
    if (ending == "xmi")
        return SongFormat::Xmi;
    if (ending == "hmp")
        return SongFormat::Hmp;
    if (ending == "hmi")
        return SongFormat::Hmi;
    return SongFormat::Unknown;
}

const char* songFormatName(SongFormat format)
{
    switch (format) {
    case SongFormat::Smf:
        return "MIDI";
    case SongFormat::Rmid:
        return "RMID";
    case SongFormat::Mus:
        return "MUS";
    case SongFormat::Xmi:
        return "XMI";
    case SongFormat::Hmp:
        return "HMP";
    case SongFormat::Hmi:
        return "HMI";
    case SongFormat::Unknown:
        break;
    }
    return "unknown";
}

} // namespace midi
