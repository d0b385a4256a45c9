/*
 * Tests how lyrics are read from MIDI files, most of them built in memory, and how they are
 * written out as LRC and plain text. A table case fills an SmfBuilder, lyricsOf() parses its bytes
 * and reads the words, and timed() flattens the result to one string, so a failure shows times,
 * breaks and syllables together. A second table writes words in several character sets and expects
 * the same syllables back. Single tests then cover titles, a file from disk, unreadable bytes,
 * line breaking, size caps, LRC and format 2. Builder times are deltas, so an expected time is the
 * running sum along its track.
 */
#include "midi/base/lyrics.h"
#include "midi/base/shorttext.h"
#include "smfbuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <iconv.h>

namespace {

using midi::Lyrics;
using tonvik::test::Bytes;
using tonvik::test::SmfBuilder;
using tonvik::test::TrackBuilder;

// These are meta event types of the Standard MIDI File. text and lyric also serve as the expected
// sourceType, where 0 stands for a file in which no words were found.
constexpr std::uint8_t text = 0x01;
constexpr std::uint8_t name = 0x03;
constexpr std::uint8_t lyric = 0x05;

// The lyrics in a few characters: "<ms>syllable" each, a line a line, an empty line between
// paragraphs.
std::string timed(const Lyrics& lyrics)
{
    std::string out;
    for (std::size_t i = 0; i < lyrics.lines.size(); ++i) {
        // The break is written before a line and not after it, so the string has no newline at its
        // end. A paragraph number that differs from the line before gives two newlines, an equal
        // one gives one.
        if (i > 0)
            out += lyrics.lines[i].paragraph != lyrics.lines[i - 1].paragraph ? "\n\n" : "\n";
        // The integer division cuts to whole milliseconds: 1,500,999,999 ns shows as <1500>.
        for (const midi::Syllable& syllable : lyrics.lines[i].syllables)
            out += "<" + std::to_string(syllable.timeNs / 1'000'000) + ">" + syllable.text;
    }
    return out;
}

// Goes through the bytes of a whole file, so the parser's timing and text handling are tested
// together with the lyrics reader.
Lyrics lyricsOf(const SmfBuilder& file)
{
    return midi::readLyrics(midi::parseMidi(file.build()));
}

// A karaoke file's first tracks as Soft Karaoke writes them: a tempo track, the type and
// version headers, then the words track with language, title, author and copyright.
// Division 500 at the default tempo: a tick is a millisecond.
TrackBuilder& karaokeWords(SmfBuilder& file, const std::string& title = "My Song",
                           const std::string& author = "Some Author")
{
    file.track().text(0, name, "Tempo").end();
    file.track()
        .text(0, name, "Soft Karaoke")
        .text(0, text, "@KMIDI KARAOKE FILE")
        .text(0, text, "@V0100")
        .text(0, text, "@IMade by hand")
        .end();
    // The words track is returned still open. Everything in it so far has delta 0, so the caller's
    // first delta is also its absolute time; the caller must close the track with end().
    return file.track()
        .text(0, name, "Words")
        .text(0, text, "@LENGL")
        .text(0, text, "@T" + title)
        .text(0, text, "@T" + author)
        .text(0, text, "@T(c) 2001");
}

struct Case {
    const char* what;
    std::function<void(SmfBuilder&)> build;
    std::string expected;  // as timed() writes it
    std::string title;
    std::string author = "";
    int sourceType = 0;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.what;
}

class ReadsLyrics : public testing::TestWithParam<Case> {};

TEST_P(ReadsLyrics, SyllableBySyllable)
{
    // The cases count on this division: at the default tempo of 500,000 microseconds to a quarter
    // note, 500 ticks make each tick 1 ms.
    SmfBuilder file(1, 500);
    GetParam().build(file);
    const Lyrics lyrics = lyricsOf(file);
    EXPECT_EQ(timed(lyrics), GetParam().expected);
    EXPECT_EQ(lyrics.title, GetParam().title);
    EXPECT_EQ(lyrics.author, GetParam().author);
    EXPECT_EQ(lyrics.sourceType, GetParam().sourceType);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsLyrics,
    testing::Values(
        Case{"soft karaoke: headers, a backslash a paragraph, a slash a line",
             [](SmfBuilder& f) {
                 // The deltas add up to 1000, 1100, 1200, 1500, 1600, 2000 and 2100 ms. The
                 // leading backslash or slash breaks before its own syllable and is not part of
                 // the text.
                 karaokeWords(f)
                     .text(1000, text, "\\Hel")
                     .text(100, text, "lo ")
                     .text(100, text, "world")
                     .text(300, text, "/Se")
                     .text(100, text, "cond")
                     .text(400, text, "\\Third ")
                     .text(100, text, "verse")
                     .end();
             },
             "<1000>Hel<1100>lo <1200>world\n<1500>Se<1600>cond\n\n<2000>Third <2100>verse", "My Song",
             "Some Author", text},
        Case{"lyric events: a CR ends a line, an LF a paragraph, a blank a word",
             [](SmfBuilder& f) {
                 // The name of the first track becomes the title, while "Vocals" on the second is
                 // not used. The LF after "cond" has already begun a paragraph, so the CR in front
                 // of "Third" adds no further empty line.
                 f.track().text(0, name, "Sunny Day").end();
                 f.track()
                     .text(0, name, "Vocals")
                     .text(1000, lyric, "Hel")
                     .text(100, lyric, "lo ")
                     .text(100, lyric, "world\r")
                     .text(300, lyric, "Se")
                     .text(100, lyric, "cond\n")
                     .text(400, lyric, "\rThird")  // a line end before the syllable
                     .end();
             },
             "<1000>Hel<1100>lo <1200>world\n<1500>Se<1600>cond\n\n<2000>Third", "Sunny Day", "", lyric},
        Case{"times follow the tempo map of another track",
             [](SmfBuilder& f) {
                 // The tempo doubles at tick 1000, so a tick lasts half a millisecond from there.
                 // "two" sits at tick 500 + 1500 = 2000, which is 1000 ms plus 1000 ticks of 0.5
                 // ms, or 1500 ms.
                 f.track().text(0, name, "Tempo Track").tempo(1000, 250000).end();
                 f.track().text(500, lyric, "one ").text(1500, lyric, "two").end();
             },
             "<500>one <1500>two", "", "", lyric},
        Case{"the same words twice: lyric events win a tie with karaoke text",
             [](SmfBuilder& f) {
                 // Two syllables on each side make the tie. Only the words come from the lyric
                 // events: title and author are still taken from the karaoke headers.
                 karaokeWords(f).text(1000, text, "\\La ").text(100, text, "la").end();
                 f.track().text(1000, lyric, "La ").text(100, lyric, "la").end();
             },
             "<1000>La <1100>la", "My Song", "Some Author", lyric},
        Case{"the same words twice: the source with more syllables wins",
             [](SmfBuilder& f) {
                 // Three karaoke syllables against two lyric events: the count is weighed before
                 // the kind of event, so here the text events win.
                 karaokeWords(f).text(1000, text, "\\La ").text(100, text, "la ").text(100, text, "la").end();
                 f.track().text(1000, lyric, "La ").text(100, lyric, "la").end();
             },
             "<1000>La <1100>la <1200>la", "My Song", "Some Author", text},
        Case{"text before the karaoke headers is a notice, not words",
             [](SmfBuilder& f) {
                 // The notice stands in the same track as the words, so its place ahead of the @K
                 // line is what tells it apart. A single @T line gives a title and leaves the
                 // author empty.
                 f.track().text(0, name, "Tempo").end();
                 f.track()
                     .text(0, text, "Copyright 1999 Some Label")
                     .text(0, text, "@KMIDI KARAOKE FILE")
                     .text(0, text, "@TOld Song")
                     .text(500, text, "\\Sing ")
                     .text(100, text, "on")
                     .end();
             },
             "<500>Sing <600>on", "Old Song", "", text},
        Case{"text events in a file without karaoke headers are no words",
             [](SmfBuilder& f) {
                 // Without an @K line the text events are not taken as a source, hence sourceType
                 // 0. "Conductor" is a generic track name, so the title stays empty too.
                 f.track().text(0, name, "Conductor").text(0, text, "(C) 1995 Someone").end();
                 f.track().text(0, name, "Piano").text(0, text, "Piano").text(100, text, "play softly").end();
             },
             "", "", "", 0},
        Case{"cue text beside lyric events stays out",
             [](SmfBuilder& f) {
                 // "Chorus" shares a track with the lyric event and still must not show up among
                 // the words.
                 f.track().text(0, name, "Acoustic Grand Piano").text(0, text, "Generated by a sequencer").end();
                 f.track().text(0, text, "Chorus").text(100, lyric, "Hey").end();
             },
             "<100>Hey", "", "", lyric},
        Case{"a karaoke words track without headers of its own",
             [](SmfBuilder& f) {
                 // The @K line, a notice and the words lie in three different tracks. The header
                 // counts for the whole file, and the notice is kept out although its track also
                 // comes after the header.
                 f.track().text(0, name, "Track 1").text(0, text, "@KMIDI KARAOKE FILE").end();
                 f.track().text(0, text, "Copyright notice").end();
                 f.track().text(100, text, "\\Ho").text(100, text, "me").text(100, text, "/run").end();
             },
             "<100>Ho<200>me\n<300>run", "", "", text},
        Case{"control characters, blanks alone and empty syllables",
             [](SmfBuilder& f) {
                 // The empty event at 0 leaves nothing. The three blanks at 200 become one blank
                 // on the syllable before, "Hi ". At 300 the byte order mark goes and the tab
                 // turns into a blank. The lone CR at 400 ends the line without a syllable of its
                 // own, and the zero byte at 500 is dropped from "ab", which is why that string is
                 // given its length.
                 f.track()
                     .text(0, lyric, "")
                     .text(100, lyric, "\x01Hi\x07")
                     .text(100, lyric, "   ")
                     .text(100, lyric, "\xEF\xBB\xBFthe\tre")
                     .text(100, lyric, "\r")
                     .text(100, lyric, std::string("a\0b", 3))
                     .end();
             },
             "<100>Hi <300>the re\n<500>ab", "", "", lyric},
        Case{"a fourth @T line and the headers' own text are not shown",
             [](SmfBuilder& f) {
                 // karaokeWords() has already written three @T lines, so this one is the fourth.
                 // Blanks around the title and the line end after the author are trimmed.
                 karaokeWords(f, "  Spaced Title ", "Author\r\n").text(0, text, "@TFourth").text(10, text, "Go").end();
             },
             "<10>Go", "Spaced Title", "Author", text}));

// Text in another character set, through iconv.
Bytes encoded(const std::string& utf8, const char* encoding)
{
    iconv_t cd = iconv_open(encoding, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    // Four bytes for each UTF-8 byte, plus a few spare, leave room enough for the character sets
    // used below, so one call of iconv does the whole text.
    Bytes out(utf8.size() * 4 + 16);
    // iconv takes a pointer to non-const input but does not write through it, so the cast leaves
    // utf8 unchanged.
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = reinterpret_cast<char*>(out.data());
    std::size_t toLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &toLeft), static_cast<std::size_t>(-1)) << encoding << ": " << errno;
    iconv_close(cd);
    // iconv lowers toLeft by what it writes, so the difference is the length of the result.
    out.resize(out.size() - toLeft);
    return out;
}

// The syllables of a text: each word with its blank, or each character where the text
// has no blanks.
std::vector<std::string> syllables(const std::string& utf8)
{
    std::vector<std::string> out;
    // A single blank anywhere switches the whole text to splitting by words.
    const bool words = utf8.find(' ') != std::string::npos;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t end = i + 1;
        if (words) {
            end = utf8.find(' ', i);
            // The blank stays with the word before it: "dormez-vous? Sonnez" gives "dormez-vous? "
            // and "Sonnez".
            end = end == std::string::npos ? utf8.size() : end + 1;
        } else {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along. The
            // three bytes of one kana stay one syllable instead of being cut apart.
            while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
                ++end;
        }
        out.push_back(utf8.substr(i, end - i));
        i = end;
    }
    return out;
}

struct EncodingCase {
    const char* what;
    const char* encoding;  // what the words are written in
    std::string title;
    std::string words;
    bool karaoke;         // as Soft Karaoke text events, else lyric events
    const char* guessed;  // what the words are read as
};

std::ostream& operator<<(std::ostream& out, const EncodingCase& c)
{
    return out << c.what;
}

class ReadsEncodings : public testing::TestWithParam<EncodingCase> {};

// The syllables are converted one by one, and a piece of one or two bytes says little about its
// character set. They come back right only if the guess is made over the source's words together
// and then applied to each piece.
TEST_P(ReadsEncodings, GuessedOnceForTheSource)
{
    const EncodingCase& c = GetParam();
    SmfBuilder file(1, 500);
    const std::vector<std::string> parts = syllables(c.words);
    TrackBuilder* words;
    if (c.karaoke) {
        // The title in the file's own character set.
        const Bytes title = encoded(c.title, c.encoding);
        words = &karaokeWords(file, std::string(title.begin(), title.end()), "");
    } else {
        file.track().meta(0, name, encoded(c.title, c.encoding)).end();
        words = &file.track();
    }
    // Each event carries one part in the file's character set, 10 ticks after the one before. The
    // same split is compared below, so joined, lost or trimmed syllables would show.
    for (const std::string& part : parts)
        words->meta(10, c.karaoke ? text : lyric, encoded(part, c.encoding));
    words->end();

    const Lyrics lyrics = lyricsOf(file);
    EXPECT_EQ(lyrics.encoding, c.guessed);
    EXPECT_EQ(lyrics.title, c.title);
    std::vector<std::string> read;
    for (const midi::LyricLine& line : lyrics.lines)
        for (const midi::Syllable& syllable : line.syllables)
            read.push_back(syllable.text);
    EXPECT_EQ(read, parts);
}

// What uchardet guesses for each: Latin-1 is read as Windows-1252, Shift-JIS as its Windows
// form CP932, and EUC-KR is guessed as UHC (CP949), its superset.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadsEncodings,
    testing::Values(
        EncodingCase{"utf8", "UTF-8", "Frère Jacques",
                     "Frère Jacques, frère Jacques, dormez-vous? Sonnez les matines, ding dang dong", true,
                     "UTF-8"},
        EncodingCase{"cp1252", "CP1252", "Für Elise",
                     "Für Elise, für dich allein. Schöne Grüße aus München, wo die Bäume blühen und die "
                     "Vögel süß singen. Ärger über Öl.",
                     true, "WINDOWS-1252"},
        EncodingCase{"shift_jis", "SHIFT_JIS", "さくら",
                     "さくらさくらやよいの空は見わたす限りかすみか雲か匂いぞ出ずるいざやいざや見にゆかん", false,
                     "CP932"},
        EncodingCase{"cp1251", "CP1251", "Калинка",
                     "Калинка, калинка, калинка моя! В саду ягода малинка, малинка моя! Под сосною, под "
                     "зеленою, спать положите вы меня",
                     true, "WINDOWS-1251"},
        EncodingCase{"gb18030", "GB18030", "月亮代表我的心",
                     "你问我爱你有多深我爱你有几分我的情也真我的爱也真月亮代表我的心你问我爱你有多深我爱你有几分",
                     false, "GB18030"},
        EncodingCase{"euc_kr", "EUC-KR", "아리랑",
                     "아리랑 아리랑 아라리요 아리랑 고개로 넘어간다 나를 버리고 가시는 님은 십리도 못가서 발병난다",
                     false, "UHC"}));

TEST(Lyrics, TitleIsTheFirstTrackNameUnlessItIsGeneric)
{
    // Case and outer blanks do not matter, and a number or a hand after the instrument keeps a
    // name generic. "Piano Man" below shows that starting with an instrument is not enough.
    for (const char* generic : {"Tempo", "Tempo Track", "Conductor", "Track 1", "Piano", "Acoustic Grand Piano",
                                "  track 12 ", "Untitled", "Channel 10", "Piano right", "Piano LH"})
        EXPECT_TRUE(midi::isGenericTrackName(generic)) << generic;
    for (const char* own : {"Yesterday", "Piano Man", "Tempo di Valse", "My Way"})
        EXPECT_FALSE(midi::isGenericTrackName(own)) << own;

    // A generic first name is not replaced by a later one: "Yesterday" on the second track could
    // just as well name a part, so the title stays empty.
    SmfBuilder file(1, 500);
    file.track().text(0, name, "Tempo").end();
    file.track().text(0, name, "Yesterday").end();
    EXPECT_EQ(lyricsOf(file).title, "");
}

TEST(Lyrics, ARealKaraokeFile)
{
    const Lyrics lyrics = midi::readLyrics(midi::readMidiFile(TONVIK_TEST_MIDI "/suite/test-karaoke-kar.mid"));
    EXPECT_EQ(lyrics.title, "Mary Was A Little Lame");
    EXPECT_EQ(lyrics.syllableCount(), 26u);
    // An ASSERT, because the lines below index up to lines[4] and must not run on a shorter list.
    ASSERT_EQ(lyrics.lines.size(), 5u);
    EXPECT_EQ(lyrics.lines[0].text(), "Mary was a little lame,");
    EXPECT_EQ(lyrics.lines[4].text(), "A little lame was she!");
    EXPECT_EQ(midi::lrcTime(lyrics.lines[1].startNs()), "00:02.66");
}

TEST(Lyrics, BytesThatNoCharacterSetReadNeverStopTheWords)
{
    SmfBuilder file(1, 500);
    TrackBuilder& track = file.track();
    // Nine bytes that do not form readable text and a blank, fifty times. Each event must still
    // give one syllable that is not empty, whatever the bytes are turned into.
    for (int i = 0; i < 50; ++i)
        track.meta(10, lyric, {0xFF, 0xFE, 0x81, 0x8D, 0x90, 0x9D, 0xC0, 0x80, 0xE0, ' '});
    track.end();
    const Lyrics lyrics = lyricsOf(file);
    EXPECT_EQ(lyrics.syllableCount(), 50u);
    for (const midi::LyricLine& line : lyrics.lines)
        for (const midi::Syllable& syllable : line.syllables)
            EXPECT_FALSE(syllable.text.empty());
}

TEST(Lyrics, ThousandsOfSyllablesWithoutLineEndsBreakIntoLines)
{
    SmfBuilder file(1, 500);
    TrackBuilder& track = file.track();
    // Three syllables make a word, "lalala ", so the 5000 syllables come to about 11,700 bytes.
    // With at most 120 bytes to a line that takes about a hundred lines.
    for (int i = 0; i < 5000; ++i)
        track.text(1, lyric, i % 3 == 2 ? "la " : "la");
    track.end();
    const Lyrics lyrics = lyricsOf(file);
    EXPECT_EQ(lyrics.syllableCount(), 5000u);
    EXPECT_GT(lyrics.lines.size(), 100u);
    for (const midi::LyricLine& line : lyrics.lines) {
        EXPECT_LE(line.text().size(), 120u);
        // A syllable with a blank ends a word. Finding one at the front of a line would mean that
        // the break fell inside the word.
        EXPECT_EQ(line.syllables.front().text, "la");  // broken after a word
    }
}

TEST(Lyrics, WordsPastTheirCapAreCutAndSaidToBe)
{
    // A 64 KiB track name, a 2 MB syllable, then more words than the cap holds.
    SmfBuilder file(1, 500);
    TrackBuilder& track = file.track();
    track.text(0, name, std::string(64 * 1024, 'T'));
    // Longer than a shown syllable may be, so it is cut to maxShownChars; the words after it must
    // still be read.
    track.text(0, lyric, std::string(2'000'000, 'o'));
    for (int i = 0; i < 5000; ++i)
        track.text(1, lyric, std::string(299, 'l') + " ");
    track.end();
    const midi::Song song = midi::parseMidi(file.build());
    EXPECT_EQ(song.info.title, std::string(midi::maxShownChars, 'T'));
    // The bound has room for the whole track name, one cap of words and the 1.5 MB of later
    // syllables, but no term for the full 2 MB syllable.
    EXPECT_LE(song.textData.size(), 64 * 1024 + midi::maxWordsBytes + 5000 * 300);

    const Lyrics lyrics = midi::readLyrics(song);
    EXPECT_EQ(lyrics.title, std::string(midi::maxShownChars, 'T'));
    EXPECT_TRUE(lyrics.cut);
    std::size_t bytes = 0;
    for (const midi::LyricLine& line : lyrics.lines)
        for (const midi::Syllable& syllable : line.syllables) {
            EXPECT_LE(syllable.text.size(), midi::maxShownChars);
            bytes += syllable.text.size();
        }
    EXPECT_EQ(lyrics.lines.front().syllables.front().text, std::string(midi::maxShownChars, 'o'));
    EXPECT_LE(bytes, midi::maxWordsBytes);
    // Together with the check above, this says that the words fill the cap to within one longest
    // syllable and do not stop early.
    EXPECT_GT(bytes, midi::maxWordsBytes - midi::maxShownChars);

    // The counterpart: words that fit must not be marked as cut.
    SmfBuilder small(1, 500);
    small.track().text(0, lyric, "Hel").text(10, lyric, "lo").end();
    EXPECT_FALSE(lyricsOf(small).cut);
}

TEST(Lyrics, LrcHasTagsTimedSyllablesAndParagraphGaps)
{
    SmfBuilder file(1, 500);
    karaokeWords(file)
        .text(1000, text, "\\Hel")
        .text(120, text, "lo")
        .text(61'000, text, "/world")
        .text(1000, text, "\\Next")
        .end();
    const Lyrics lyrics = lyricsOf(file);
    // The deltas add up to 1000, 1120, 62,120 and 63,120 ms, so "world" falls at 01:02.12. A line
    // has its own stamp and then one for each syllable, and a new paragraph puts an empty line in
    // front.
    EXPECT_EQ(midi::lrcText(lyrics), "[ti:My Song]\n"
                                     "[ar:Some Author]\n"
                                     "[00:01.00]<00:01.00>Hel<00:01.12>lo\n"
                                     "[01:02.12]<01:02.12>world\n"
                                     "\n"
                                     "[01:03.12]<01:03.12>Next\n");
    EXPECT_EQ(lyrics.plainText(), "Hello\nworld\n\nNext");
    // This is 6000.009999999 s: rounding would give .01. Minutes run on past 99 instead of turning
    // into hours.
    EXPECT_EQ(midi::lrcTime(6'000'009'999'999), "100:00.00");  // cut, not rounded
}

TEST(Lyrics, FormatTwoTimesEachSequenceAfterTheOneBefore)
{
    // In format 2 the tracks are separate sequences. The first is empty but lasts 1000 ticks, so
    // the event at tick 200 of the second falls at 1200 ms; in format 1 it would be at 200.
    SmfBuilder file(2, 500);
    file.track().end(1000);
    file.track().text(200, lyric, "after").end();
    EXPECT_EQ(timed(lyricsOf(file)), "<1200>after");
}

} // namespace
