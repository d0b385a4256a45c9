#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The program's tools that open no window. Both return the exit code and report a failure
// the same way: "tonvik: FILE: what is wrong" for a song that cannot be read, "tonvik: what
// is wrong" otherwise, one line on err.

namespace midi {
struct Song;
}

// Reads a song for a tool; a file that cannot be read is said on err as the tools say it,
// and gives nothing.
std::optional<midi::Song> readSongOrSay(const std::string& file, std::ostream& err);

// `tonvik --info FILE`: the song's facts as `key: value` lines; `loop: START END` (in
// seconds) when the song marks a loop; then its own title, author and copyright when known,
// the bank that plays the song when it is not the chosen SoundFont (`bank:`; the one the file
// carries, else with banksBeside the one beside it: midi::bankFor), and the count of its
// lyric syllables.
int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err, bool banksBeside);
int runInfoCommand(const std::string& file, std::ostream& out, std::ostream& err);  // banks beside too

// `tonvik --lyrics FILE`: the song's words as enhanced LRC, [ti:] (the file's name when
// the song has no title of its own) and [ar:] when the author is known, then a line each,
// every syllable at its time. A song without words prints nothing and says so on err.
int runLyricsCommand(const std::string& file, std::ostream& out, std::ostream& err);

// `tonvik --info FILE...` and `tonvik --lyrics FILE...`: each file as above; more than one
// each under a line "==> FILE <==", with an empty line between them. A file that fails is
// said on err and the others go on; the exit code is 1 when any failed.
int runInfoCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
                   bool banksBeside);
int runInfoCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);
int runLyricsCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);
