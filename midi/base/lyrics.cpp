// The words of a karaoke song from its text and lyric events: which events hold them, how
// their bytes are read, and how they fall into syllables, lines and paragraphs.
#include "midi/base/lyrics.h"

#include "midi/base/shorttext.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include <iconv.h>
#include <uchardet.h>

namespace midi {

namespace {

constexpr std::uint8_t typeText = 0x01;
constexpr std::uint8_t typeTrackName = 0x03;
constexpr std::uint8_t typeLyric = 0x05;

// The character set is guessed from this much of a source's bytes at most.
constexpr std::size_t guessBytes = std::size_t{1} << 20;

// A line longer than this many characters breaks after a word, and one twice as long
// anywhere: files without line ends would otherwise make one line of the whole song.
constexpr std::size_t lineBreaksAfter = 60;

std::string_view bytesOf(const Song& song, const TextEvent& event)
{
    return {reinterpret_cast<const char*>(song.textData.data()) + event.offset, event.length};
}

// A Soft Karaoke header: "@" and a capital letter (@K type, @V version, @I information,
// @L language, @T title, author and copyright).
bool isHeader(std::string_view text)
{
    return text.size() >= 2 && text[0] == '@' && text[1] >= 'A' && text[1] <= 'Z';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether the event holds something to sing once its marks ("/", "\", line ends) and
// control characters are left out.
bool hasWords(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > ' ' && byte != 0x7F && c != '/' && c != '\\';
    });
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int more;
        std::uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= static_cast<std::size_t>(more))
            return false;
        for (int k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(more) + 1;
    }
    return true;
}

// Reads text in one character set into UTF-8. The set is guessed once, from all the bytes
// of a source together: valid UTF-8 is taken as such, anything else is what uchardet makes
// of it, read by iconv. A byte that cannot be read becomes U+FFFD.
class Decoder {
public:
    explicit Decoder(std::string_view sample) { guessFrom(sample); }
    // The named character set when iconv knows it, else as above.
    Decoder(std::string_view sample, const std::string& named)
    {
        if (!named.empty()) {
            m_iconv = ::iconv_open("UTF-8", named.c_str());
            if (m_iconv != invalid) {
                m_name = named;
                return;
            }
        }
        guessFrom(sample);
    }
    void guessFrom(std::string_view sample)
    {
        if (isValidUtf8(sample)) {
            m_name = "UTF-8";
            return;
        }
        m_name = guess(sample.substr(0, std::min(sample.size(), guessBytes)));
        m_iconv = ::iconv_open("UTF-8", m_name.c_str());
        if (m_iconv == invalid) {
            m_name = "WINDOWS-1252";
            m_iconv = ::iconv_open("UTF-8", m_name.c_str());
        }
    }
    ~Decoder()
    {
        if (m_iconv != invalid)
            ::iconv_close(m_iconv);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const std::string& name() const { return m_name; }

    std::string operator()(std::string_view bytes) const
    {
        if (m_iconv == invalid)
            return utf8(bytes);
        std::string out;
        ::iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        std::array<char, 256> buffer;
        while (inLeft > 0) {
            char* to = buffer.data();
            std::size_t toLeft = buffer.size();
            const std::size_t done = ::iconv(m_iconv, &in, &inLeft, &to, &toLeft);
            out.append(buffer.data(), buffer.size() - toLeft);
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                // A byte that is no character here (EILSEQ), or a character cut short at the
                // end (EINVAL): one byte is passed over, the rest read on.
                out += replacement;
                ++in;
                --inLeft;
                ::iconv(m_iconv, nullptr, nullptr, nullptr, nullptr);
            }
        }
        return out;
    }

private:
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);

    // Valid UTF-8 as it is; should a syllable not be (the source's other bytes are), its
    // stray bytes become U+FFFD.
    static std::string utf8(std::string_view bytes)
    {
        if (isValidUtf8(bytes))
            return std::string(bytes);
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::size_t length = 1;
            while (length <= 4 && i + length <= bytes.size() && !isValidUtf8(bytes.substr(i, length)))
                ++length;
            if (length <= 4 && i + length <= bytes.size()) {
                out.append(bytes.substr(i, length));
                i += length - 1;
            } else {
                out += replacement;
            }
        }
        return out;
    }

    // What uchardet makes of the bytes, as a name iconv knows. Latin-1 is read as its
    // Windows superset, which karaoke files from Windows use, and Shift-JIS as Windows'
    // CP932, in which byte 5C is the backslash of the "\" mark rather than a yen sign.
    static std::string guess(std::string_view sample)
    {
        std::string name;
        if (uchardet_t detector = ::uchardet_new()) {
            if (::uchardet_handle_data(detector, sample.data(), sample.size()) == 0) {
                ::uchardet_data_end(detector);
                if (const char* found = ::uchardet_get_charset(detector))
                    name = found;
            }
            ::uchardet_delete(detector);
        }
        if (name.empty() || name == "ASCII" || name == "ISO-8859-1")
            return "WINDOWS-1252";
        if (name == "SHIFT_JIS")
            return "CP932";
        return name;
    }

    std::string m_name;
    iconv_t m_iconv = invalid;
};

// Decoded text as it may be shown: other control characters than the line ends dropped, a
// tab a blank, byte order marks (zero-width, left by some editors) dropped.
std::string shown(const std::string& text)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (std::string_view(text).substr(i, 3) == byteOrderMark)
            i += 2;
        else if (c == '\t')
            out += ' ';
        else if ((byte >= 0x20 && byte != 0x7F) || c == '\r' || c == '\n')
            out += c;
    }
    return out;
}

std::string oneLine(const std::string& decoded)
{
    std::string text = shown(decoded);
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(utf8Prefix(trimmed(text)));
}

std::size_t characterCount(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Puts syllables into lines and paragraphs as the marks between them say.
class LineBuilder {
public:
    enum class Break { None, Line, Paragraph };

    explicit LineBuilder(std::vector<LyricLine>& lines) : m_lines(lines) {}

    void breakBefore(Break kind) { m_pending = std::max(m_pending, kind); }

    // Text of one event at its time; "\r" in it ends a line, "\n" a paragraph.
    void add(std::int64_t timeNs, std::string_view text)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\r' && text[i] != '\n')
                continue;
            syllable(timeNs, text.substr(start, i - start));
            if (i < text.size())
                breakBefore(text[i] == '\n' ? Break::Paragraph : Break::Line);
            start = i + 1;
        }
    }

    bool full() const { return m_count >= maxSyllables || m_cut; }
    bool cut() const { return m_cut; }

private:
    void syllable(std::int64_t timeNs, std::string_view text)
    {
        if (text.empty() || full())
            return;
        if (trimmed(text).empty()) {
            // A blank alone ends the word before it.
            if (!m_lines.empty() && m_pending == Break::None && m_lines.back().syllables.back().text.back() != ' ')
                m_lines.back().syllables.back().text += ' ';
            return;
        }
        const bool wordEnded = !m_lines.empty() && m_lines.back().syllables.back().text.back() == ' ';
        const bool tooLong = m_lineChars >= 2 * lineBreaksAfter || (m_lineChars >= lineBreaksAfter && wordEnded);
        if (m_lines.empty() || m_pending != Break::None || tooLong) {
            if (m_pending == Break::Paragraph && !m_lines.empty())
                ++m_paragraph;
            m_lines.push_back({m_paragraph, {}});
            m_lineChars = 0;
            m_pending = Break::None;
        }
        // A line starts with its first word, not a blank.
        if (m_lines.back().syllables.empty())
            text = text.substr(std::min(text.find_first_not_of(' '), text.size()));
        text = utf8Prefix(text);
        if (m_bytes + text.size() > maxWordsBytes) {
            m_cut = true;
            if (m_lines.back().syllables.empty())
                m_lines.pop_back();
            return;
        }
        m_lines.back().syllables.push_back({timeNs, std::string(text)});
        m_lineChars += characterCount(text);
        m_bytes += text.size();
        ++m_count;
    }

    std::vector<LyricLine>& m_lines;
    Break m_pending = Break::None;
    int m_paragraph = 0;
    std::size_t m_lineChars = 0;
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
    bool m_cut = false;
};

// Events of one type in one track that may hold the words.
struct Source {
    std::uint8_t type = 0;
    std::uint32_t track = 0;
    std::vector<const TextEvent*> events;
    std::size_t syllables = 0;
};

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool isGenericTrackName(std::string_view name)
{
    // Tempo and conductor tracks, numbered tracks and channels, the track names karaoke
    // files give, and General MIDI's common instruments and families.
    static const std::array<std::string_view, 62> generic = {
        "tempo", "tempo track", "tempo map", "conductor", "conductor track", "track", "untitled", "sequence",
        "sequenced by", "midi", "system", "setup", "control", "gm reset", "gs reset", "xg reset", "soft karaoke",
        "words", "lyrics", "lyric", "karaoke", "melody", "vocal", "vocals", "voice", "piano", "acoustic grand piano",
        "grand piano", "bright acoustic piano", "electric piano", "honky-tonk piano", "organ", "guitar",
        "acoustic guitar", "electric guitar", "nylon guitar", "steel guitar", "bass", "acoustic bass",
        "electric bass", "fretless bass", "synth bass", "strings", "string ensemble", "violin", "cello",
        "brass", "trumpet", "trombone", "sax", "saxophone", "flute", "clarinet", "choir", "synth", "pad", "lead",
        "drums", "drum", "drum kit", "percussion", "harmony"};
    std::string text = lowered(trimmed(name));
    // "Track 3", "Channel 10", "Piano 2": the words without their number.
    while (!text.empty() && ((text.back() >= '0' && text.back() <= '9') || text.back() == ' ' || text.back() == '#' ||
                             text.back() == ':' || text.back() == '-'))
        text.pop_back();
    if (text.empty() || text == "channel" || text == "ch" || text == "trk")
        return true;
    // "Piano right", "Piano LH": a hand of an instrument.
    for (std::string_view hand : {" right", " left", " rh", " lh", " r.h.", " l.h."})
        if (text.size() > hand.size() && text.ends_with(hand)) {
            text.resize(text.size() - hand.size());
            break;
        }
    return std::find(generic.begin(), generic.end(), text) != generic.end();
}

std::string LyricLine::text() const
{
    std::string out;
    for (const Syllable& syllable : syllables)
        out += syllable.text;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::size_t Lyrics::syllableCount() const
{
    std::size_t count = 0;
    for (const LyricLine& line : lines)
        count += line.syllables.size();
    return count;
}

std::string Lyrics::plainText() const
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += lines[i].paragraph != lines[i - 1].paragraph ? "\n\n" : "\n";
        out += lines[i].text();
    }
    return out;
}

Lyrics readLyrics(const Song& song)
{
    Lyrics lyrics;

    // Each track's text and lyric events, and the @T headers in file order.
    std::map<std::uint32_t, std::vector<const TextEvent*>> texts;
    std::map<std::uint32_t, std::vector<const TextEvent*>> lyricEvents;
    const TextEvent* firstName = nullptr;
    bool karaoke = false;
    for (const TextEvent& event : song.texts) {
        if (event.type == typeText) {
            texts[event.track].push_back(&event);
            karaoke = karaoke || isHeader(bytesOf(song, event));
        } else if (event.type == typeLyric) {
            lyricEvents[event.track].push_back(&event);
        } else if (event.type == typeTrackName && (!firstName || event.track < firstName->track)) {
            firstName = &event;
        }
    }

    std::vector<Source> sources;
    std::vector<const TextEvent*> titles;  // @T: title, author, copyright
    for (const auto& [track, events] : texts) {
        // Words in text events are Soft Karaoke's: in a track with its headers, after the
        // first of them; or, in a karaoke file whose headers are in another track, a track
        // that marks its lines with "/" or "\". Text before the headers, and text events
        // in any other track, are notices and cues.
        Source source{typeText, track, {}, 0};
        const auto header = std::find_if(events.begin(), events.end(),
                                         [&](const TextEvent* event) { return isHeader(bytesOf(song, *event)); });
        if (header != events.end()) {
            for (auto it = header; it != events.end(); ++it) {
                const std::string_view text = bytesOf(song, **it);
                if (!isHeader(text))
                    source.events.push_back(*it);
                else if (text[1] == 'T' && titles.size() < 3)
                    titles.push_back(*it);
            }
        } else if (karaoke && std::any_of(events.begin(), events.end(), [&](const TextEvent* event) {
                       const std::string_view text = bytesOf(song, *event);
                       return !text.empty() && (text[0] == '/' || text[0] == '\\');
                   })) {
            source.events = events;
        }
        if (!source.events.empty())
            sources.push_back(std::move(source));
    }
    for (const auto& [track, events] : lyricEvents)
        sources.push_back({typeLyric, track, events, 0});

    const Source* best = nullptr;
    for (Source& source : sources) {
        source.syllables = static_cast<std::size_t>(std::count_if(
            source.events.begin(), source.events.end(),
            [&](const TextEvent* event) { return hasWords(bytesOf(song, *event)); }));
        if (source.syllables == 0)
            continue;
        // The most syllables; on a tie lyric events, then the earlier track.
        if (!best || source.syllables > best->syllables ||
            (source.syllables == best->syllables && source.type == typeLyric && best->type != typeLyric))
            best = &source;
    }

    // One guess for the words and the headers together.
    std::string sample;
    if (best)
        for (const TextEvent* event : best->events) {
            if (sample.size() >= guessBytes)
                break;
            sample += bytesOf(song, *event);
        }
    for (const TextEvent* event : titles)
        sample += bytesOf(song, *event).substr(2);
    std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>(sample);

    if (best) {
        lyrics.sourceType = best->type;
        lyrics.sourceTrack = best->track;
        lyrics.encoding = decoder->name();
        LineBuilder builder(lyrics.lines);
        for (const TextEvent* event : best->events) {
            if (builder.full())
                break;
            std::string text = shown((*decoder)(bytesOf(song, *event)));
            std::string_view rest = text;
            if (best->type == typeText) {
                // Soft Karaoke's marks at a syllable's start: "\" a new paragraph, "/" a new line.
                while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) {
                    builder.breakBefore(rest.front() == '\\' ? LineBuilder::Break::Paragraph
                                                             : LineBuilder::Break::Line);
                    rest.remove_prefix(1);
                }
            }
            builder.add(event->timeNs, rest);
        }
        lyrics.cut = builder.cut();
    }

    if (!titles.empty())
        lyrics.title = oneLine((*decoder)(bytesOf(song, *titles[0]).substr(2)));
    if (titles.size() > 1)
        lyrics.author = oneLine((*decoder)(bytesOf(song, *titles[1]).substr(2)));
    // An RMID file's INFO list names the song, its artist and its copyright in the character
    // set its IENC gives (else as their own bytes read best); its name comes before any
    // title the tracks hold.
    const RiffInfo& riff = song.info.riff;
    if (!riff.name.empty() || !riff.artist.empty() || !riff.copyright.empty()) {
        const Decoder info(riff.name + riff.artist + riff.copyright, riff.encoding);
        if (std::string name = oneLine(info(riff.name)); !name.empty())
            lyrics.title = std::move(name);
        if (std::string artist = oneLine(info(riff.artist)); !artist.empty())
            lyrics.author = std::move(artist);
        lyrics.copyright = oneLine(info(riff.copyright));
    }
    if (lyrics.title.empty() && firstName) {
        const std::string_view name = bytesOf(song, *firstName);
        // The name's own bytes decide, unless the words' character set is known.
        if (!best || decoder->name() == "UTF-8")
            decoder = std::make_unique<Decoder>(name);
        std::string title = oneLine((*decoder)(name));
        if (!isGenericTrackName(title))
            lyrics.title = std::move(title);
    }
    return lyrics;
}

std::string lrcTime(std::int64_t ns)
{
    const long long cs = std::max<std::int64_t>(ns, 0) / 10'000'000;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld.%02lld", cs / 6000, cs / 100 % 60, cs % 100);
    return text;
}

std::string lrcText(const Lyrics& lyrics)
{
    std::string out;
    if (!lyrics.title.empty())
        out += "[ti:" + lyrics.title + "]\n";
    if (!lyrics.author.empty())
        out += "[ar:" + lyrics.author + "]\n";
    for (std::size_t i = 0; i < lyrics.lines.size(); ++i) {
        const LyricLine& line = lyrics.lines[i];
        if (i > 0 && line.paragraph != lyrics.lines[i - 1].paragraph)
            out += "\n";
        out += "[" + lrcTime(line.startNs()) + "]";
        for (const Syllable& syllable : line.syllables)
            out += "<" + lrcTime(syllable.timeNs) + ">" + syllable.text;
        out += "\n";
    }
    return out;
}

} // namespace midi
