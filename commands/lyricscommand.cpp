#include "commands/commands.h"

#include "midi/base/lyrics.h"
#include "midi/base/song.h"

#include <exception>
#include <ostream>

int runLyricsCommand(const std::string& file, std::ostream& out, std::ostream& err)
{
    const std::optional<midi::Song> read = readSongOrSay(file, err);
    if (!read)
        return 1;
    const midi::Song& song = *read;
    midi::Lyrics lyrics = midi::readLyrics(song);
    if (lyrics.empty()) {
        err << "tonvik: " << file << ": The song has no lyrics\n";
        return 0;
    }
    if (lyrics.cut)
        err << "tonvik: " << file << ": " << midi::wordsCutNote << "\n";
    // A song without a title of its own goes by its file name, as on the panel.
    if (lyrics.title.empty())
        lyrics.title = file.substr(file.find_last_of('/') + 1);
    out << midi::lrcText(lyrics);
    return 0;
}
