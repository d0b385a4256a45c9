/*
 * Chooses the sound bank that plays a song and puts that choice into words. A bank carried in the
 * song itself wins; otherwise the disk is probed, first for the song's name and then for its
 * folder's. The result holds a path and where it was found, and null means neither search found a
 * file.
 */
#include "midi/base/bankbeside.h"

#include "midi/base/filekind.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace midi {

namespace {

constexpr std::array<const char*, 3> bankExtensions = {".sf2", ".sf3", ".dls"};

std::string upper(std::string text)
{
    // Taking each char as unsigned matters: toupper is undefined for negative values, which bytes
    // above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The first of NAME.sf2, .sf3, .dls (then in capitals) in the folder that is a file.
std::string firstBank(const std::string& folder, const std::string& name)
{
    // Without this, an empty name would match a file called just ".sf2".
    if (name.empty())
        return {};
    // All lower-case extensions come before any capital one, so b.dls beats b.SF2; the name itself
    // keeps its letters.
    for (const bool capitals : {false, true})
        for (const char* extension : bankExtensions) {
            const std::string path = folder + name + (capitals ? upper(extension) : std::string(extension));
            if (fileKindOf(path) == FileKind::File)
                return path;
        }
    return {};
}

} // namespace

std::shared_ptr<const SongBank> bankBeside(const std::string& songPath)
{
    const std::size_t slash = songPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : songPath.substr(0, slash + 1);
    const std::string fileName = songPath.substr(folder.size());
    const std::size_t dot = fileName.rfind('.');
    // Cuts at the last dot, so "a.b.mid" gives "a.b"; a leading dot alone cuts nothing.
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    auto bank = std::make_shared<SongBank>();
    bank->offset = 0;
    bank->path = firstBank(folder, stem);
    bank->where = SongBank::Where::BesideTheSong;
    if (bank->path.empty()) {
        // The folder's own name: the last part of the path before the file's.
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        // For "/music/x.mid" this yields "music", so /music/music.sf2 is tried; a bare file name
        // or the root yields an empty name.
        const std::size_t start = trimmed.rfind('/');
        const std::string folderName = start == std::string::npos ? trimmed : trimmed.substr(start + 1);
        bank->path = firstBank(folder, folderName);
        bank->where = SongBank::Where::TheFolders;
    }
    if (bank->path.empty())
        return nullptr;
    // Relies on every entry of bankExtensions being four characters long.
    const std::string extension = upper(bank->path.substr(bank->path.size() - 4));
    bank->kind = extension == ".DLS" ? SongBank::Kind::Dls : SongBank::Kind::SoundFont;
    return bank;
}

std::shared_ptr<const SongBank> bankFor(const Song& song, const std::string& songPath, bool besideToo)
{
    if (song.bank)
        return song.bank;
    return besideToo ? bankBeside(songPath) : nullptr;
}

std::string bankText(const SongBank& bank)
{
    switch (bank.where) {
    case SongBank::Where::BesideTheSong:
        return bank.path + ", beside the song";
    case SongBank::Where::TheFolders:
        return bank.path + ", the folder's";
    case SongBank::Where::InTheFile:
        break;
    }
    return std::string("the file's own ") + (bank.kind == SongBank::Kind::Dls ? "DLS bank" : "SoundFont") + " ("
           + std::to_string(bank.bytes.size()) + " bytes), bank offset " + std::to_string(bank.offset);
}

} // namespace midi
