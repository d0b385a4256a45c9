#pragma once

#include "midi/base/song.h"

#include <memory>
#include <string>

namespace midi {

// The bank a song's folder holds for it: SONG.sf2, SONG.sf3 or SONG.dls beside SONG.mid
// (the song's name without its extension), else FOLDER.sf2, .sf3 or .dls inside a folder
// named FOLDER; each name as written or all in capitals. Null when there is none. The bank
// is named by its path (FluidSynth reads the file itself) and heard at its own bank numbers
// (offset 0), above the chosen SoundFont.
std::shared_ptr<const SongBank> bankBeside(const std::string& songPath);

// The bank that plays a song: the one its file carries, else the one beside it (when
// besideToo), else none (the chosen SoundFont alone).
std::shared_ptr<const SongBank> bankFor(const Song& song, const std::string& songPath, bool besideToo);

// Which bank plays, in words for --info and the panel: "the file's own SoundFont (N bytes),
// bank offset 1", "PATH, beside the song", "PATH, the folder's".
std::string bankText(const SongBank& bank);

} // namespace midi
