#pragma once

#include "midi/base/song.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace midi {

// One syllable as it is sung, at its time, in UTF-8. A syllable that ends a word keeps the
// blank after it ("Hel", "lo ", "world"), so a line's syllables joined are its words.
struct Syllable {
    std::int64_t timeNs = 0;
    std::string text;
    bool operator==(const Syllable&) const = default;
};

struct LyricLine {
    int paragraph = 0;  // from 0; lines of one paragraph (a verse, a page) share it
    std::vector<Syllable> syllables;  // never empty

    std::int64_t startNs() const { return syllables.front().timeNs; }
    std::string text() const;  // the syllables joined, trailing blanks dropped
};

// The words of a song and its own title, read from its text and lyric events.
struct Lyrics {
    std::string title;   // the song's own title, UTF-8; empty when it has none
    // An RMID file's INFO name (INAM) comes before a karaoke title or a track name.
    std::string author;  // the RMID's artist (IART), else the second @T line of a karaoke file
    std::string copyright;  // the RMID's copyright (ICOP)
    std::vector<LyricLine> lines;
    // Where the words come from and how their bytes were read: meta event type 1 (text
    // events, Soft Karaoke) or 5 (lyric events), its track, and the character set
    // ("UTF-8", "WINDOWS-1252", "SHIFT_JIS", ...). Type 0 when there are no words.
    std::uint8_t sourceType = 0;
    std::uint32_t sourceTrack = 0;
    std::string encoding;
    // Whether the words went on past maxWordsBytes and end there.
    bool cut = false;

    bool empty() const { return lines.empty(); }
    std::size_t syllableCount() const;
    // The words as plain text: a line each, an empty line between paragraphs.
    std::string plainText() const;
};

// The song's words: of the text-event words (Soft Karaoke, with its @ headers, "/" and "\")
// and the lyric events of each track, the one source with the most syllables (lyric events
// win a tie), so that words a file holds twice are shown once. Text that is not sung
// (copyright notices, instrument names, cue text) is left out. Bytes that are valid UTF-8
// are read as such; otherwise the character set is guessed once for the whole source.
// Never throws for what a file holds; a hostile file gives at most maxSyllables, of at most
// maxShownChars characters each and maxWordsBytes together; the title and the author are cut
// at maxShownChars characters.
Lyrics readLyrics(const Song& song);
constexpr std::size_t maxSyllables = 100'000;
constexpr std::size_t maxWordsBytes = std::size_t{1} << 20;
// How a cut is told, on stderr and by --info.
constexpr std::string_view wordsCutNote = "words cut at 1 MiB";

// Whether a track's name is a generic one (a tempo track's, "Track 3", an instrument's)
// rather than the song's title.
bool isGenericTrackName(std::string_view name);

// The lyrics as enhanced LRC: [ti:] and [ar:] tags, then a line each, "[mm:ss.xx]" and each
// syllable after its "<mm:ss.xx>" (centiseconds, cut); an empty line between paragraphs.
std::string lrcText(const Lyrics& lyrics);
// mm:ss.xx of a time (minutes beyond 99 as they come).
std::string lrcTime(std::int64_t ns);

} // namespace midi
