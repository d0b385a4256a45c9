// What a listener names turned into songs to queue: MIDI files by name or first bytes, a
// folder's songs in natural order and a song's neighbours there, M3U and XSPF playlists in
// their encodings, and file URIs.
#include "core/playlist.h"

#include "core/outputsetting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

// Parent folders are made on the way, so a test can name "lists/list.m3u8" straight away. A failed
// ASSERT leaves only this helper; the test is marked failed but carries on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::string text(const QStringList& list)
{
    return list.join(QLatin1Char('\n')).toStdString();
}

// The paths lines of skipped begin with, in order.
QStringList subjects(const QStringList& skipped)
{
    QStringList paths;
    for (const QString& line : skipped)
        paths.append(line.section(QStringLiteral(": "), 0, 0));
    // The cut is at the first ": ", so a path that holds one itself comes back short: "Beethoven:
    // Für Elise.mid" would give "Beethoven".
    return paths;
}

// The length is passed because the bytes hold zeros; without it the array would end after "MThd".
// After the length of 6 come format 0, one track and 0x60 = 96 ticks a quarter note.
const QByteArray smfHead("MThd\0\0\0\6\0\0\0\1\0\x60", 14);

class PlaylistTest : public testing::Test {
protected:
    // Joins without tidying: "sub/.." keeps its dots, so the functions under test get them as
    // typed.
    QString at(const QString& relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
};

TEST_F(PlaylistTest, MidiFilesAreKnownByNameOrFirstBytes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool midi;
    };
    // A container's first four bytes do not settle it: RIFF is a song with RMID inside but not
    // with WAVE, and FORM with XDIR or XMID but not with AIFF. "MTh" is one letter short of a MIDI
    // header. Contents with zero bytes need their length spelled out.
    const Case cases[] = {
        {"a.mid", "not really MIDI", true},  // the player says so when it gets there
        {"b.MIDI", "", true},
        {"c.Kar", "", true},
        {"d.rmi", "", true},
        {"song.bin", smfHead, true},
        {"riff.dat", QByteArray("RIFF\x10\0\0\0RMIDdata", 16), true},
        {"wave.dat", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), false},
        {"doom.MUS", "", true},
        {"ultima.xmi", "", true},
        {"descent.hmp", "", true},
        {"level.Hmi", "", true},
        {"d_e1m1.lmp", QByteArray("MUS\x1A\x10\0\x20\0", 8), true},
        {"song.cat", QByteArray("CAT \0\0\0\x10XMIDFORM", 16), true},
        {"song.frm", QByteArray("FORM\0\0\0\x0eXDIRINFO", 16), true},
        {"seq.frm", QByteArray("FORM\0\0\0\x0eXMIDEVNT", 16), true},
        {"aiff.frm", QByteArray("FORM\0\0\0\x0eAIFFCOMM", 16), false},
        {"game.dat", QByteArray("HMIMIDIP013195", 14), true},
        {"game2.dat", QByteArray("HMI-MIDISONG061595", 18), true},
        {"notes.txt", "MTh", false},
        {"mid", "", false},
        {"a.mid.txt", "", false},
    };
    for (const Case& c : cases) {
        write(at(c.name), c.bytes);
        EXPECT_EQ(isMidiFile(at(c.name)), c.midi) << c.name;
    }
    // A MIDI ending counts only for a file that is there: a folder of that name and a name with
    // nothing behind it are both refused.
    QDir().mkdir(at(QStringLiteral("folder.mid")));
    EXPECT_FALSE(isMidiFile(at(QStringLiteral("folder.mid"))));
    EXPECT_FALSE(isMidiFile(at(QStringLiteral("gone.mid"))));
    // A pipe is not opened: reading its first bytes would wait for a writer for ever.
    ASSERT_EQ(mkfifo(QFile::encodeName(at(QStringLiteral("pipe.bin"))).constData(), 0600), 0);
    EXPECT_FALSE(isMidiFile(at(QStringLiteral("pipe.bin"))));
}

TEST(PlaylistNames, AreKnownByTheirEndingInAnyCase)
{
    for (const char* name : {"a.m3u", "/x/b.M3U8", "c.Xspf"})
        EXPECT_TRUE(isPlaylistFile(QString::fromUtf8(name))) << name;
    // Only the last ending counts, so "a.m3u.txt" is out, and "m3u" without a dot has no ending at
    // all.
    for (const char* name : {"a.m3u.txt", "b.pls", "m3u", "c.mid", ""})
        EXPECT_FALSE(isPlaylistFile(QString::fromUtf8(name))) << name;
}

class FolderTest : public PlaylistTest {
protected:
    void SetUp() override
    {
        // "B.MID" and "b.mid" need a file system that tells letter case apart; otherwise the
        // second write lands in the first file and the listing comes out one short.
        for (const char* name : {"10 c.mid", "2 a.mid", "B.MID", "b.mid", "x.KAR", ".hidden.mid", "sub/inner.mid"})
            write(at(QString::fromUtf8(name)), "");
        write(at(QStringLiteral("notes.txt")), "a few words");
        write(at(QStringLiteral("song.bin")), smfHead);
    }

    // Numbers by value, letter case ignored, names equal but for case by their characters;
    // the subfolder is not entered, and the text file is no song.
    const QStringList order{".hidden.mid", "2 a.mid", "10 c.mid", "B.MID", "b.mid", "song.bin", "x.KAR"};
};

TEST_F(FolderTest, ListsItsMidiFilesInNaturalOrderAsAbsolutePaths)
{
    QStringList expected;
    for (const QString& name : order)
        expected.append(at(name));
    // The folder is named by a detour through sub, yet the results must come back without it.
    EXPECT_EQ(text(midiFilesInFolder(at(QStringLiteral("sub/..")))), text(expected));
    EXPECT_TRUE(midiFilesInFolder(at(QStringLiteral("sub/inner.mid"))).isEmpty());
    EXPECT_TRUE(midiFilesInFolder(at(QStringLiteral("missing"))).isEmpty());
}

TEST_F(FolderTest, NeighboursFollowTheOrderWithoutWrappingAround)
{
    struct Case {
        const char* file;
        int step;
        const char* neighbour;  // empty: none
    };
    // "3 gone.mid" does not exist, but its number puts it between 2 and 10, so a step of 1 gives
    // "10 c.mid" and -1 gives "2 a.mid". Past either end the answer is empty: "zz.mid" sorts after
    // "x.KAR", the last song.
    const Case cases[] = {
        {"2 a.mid", 1, "10 c.mid"},
        {"2 a.mid", -1, ".hidden.mid"},
        {"B.MID", 1, "b.mid"},
        {"b.mid", -1, "B.MID"},
        {".hidden.mid", -1, ""},
        {"x.KAR", 1, ""},
        {"x.KAR", -1, "song.bin"},
        // Not a song, or gone: placed where its name falls.
        {"notes.txt", 1, "song.bin"},
        {"notes.txt", -1, "b.mid"},
        {"3 gone.mid", 1, "10 c.mid"},
        {"3 gone.mid", -1, "2 a.mid"},
        {"zz.mid", 1, ""},
    };
    for (const Case& c : cases) {
        const QString expected = *c.neighbour ? at(QString::fromUtf8(c.neighbour)) : QString();
        EXPECT_EQ(neighbourInFolder(at(QString::fromUtf8(c.file)), c.step).toStdString(), expected.toStdString())
            << c.file << " " << c.step;
    }
}

TEST_F(PlaylistTest, M3u8TakesPathsAndFileUrisAndLeavesOutTheRest)
{
    // The byte order mark and the Windows line ends must not end up in a path. A \x escape takes
    // in all hex digits that follow it, so an edit must not put 0-9 or a-f right behind one.
    QByteArray bytes("\xEF\xBB\xBF#EXTM3U\r\n"
                     "#EXTINF:123,First song\r\n"
                     "../songs/one.mid\r\n"
                     "\r\n"
                     "/abs/path/two.mid\r\n"
                     "  file:///tmp/x/%C3%A9t%C3%A9.mid  \r\n"
                     "http://example.com/three.mid\r\n"
                     "missing.mid\r\n"
                     "songs/\xC3\xA9t\xC3\xA9.mid\r\n"
                     "Beethoven: F\xC3\xBCr Elise.mid\r\n"
                     "   \r\n"
                     "# a comment\r\n"
                     "file:relative.mid\r\n"
                     "file://elsewhere/a.mid\r\n");
    // Built with its length, 14, since a plain literal would stop at the zero after "bad".
    bytes += QByteArray("bad\0name.mid\r\n", 14);
    bytes += "last.mid";  // no line end
    write(at(QStringLiteral("lists/list.m3u8")), bytes);
    const PlaylistEntries list = readPlaylist(at(QStringLiteral("lists/list.m3u8")));
    EXPECT_TRUE(list.error.isEmpty()) << list.error.toStdString();
    // Relative entries are resolved against the playlist's folder: "../songs/one.mid" in lists
    // becomes songs/one.mid. They are kept without a look at the disk, as none of these songs was
    // written. A colon alone does not make a URI, so the Beethoven line stays a file name.
    const QStringList expected{at(QStringLiteral("songs/one.mid")),
                               QStringLiteral("/abs/path/two.mid"),
                               QStringLiteral("/tmp/x/été.mid"),
                               at(QStringLiteral("lists/missing.mid")),
                               at(QStringLiteral("lists/songs/été.mid")),
                               at(QStringLiteral("lists/Beethoven: Für Elise.mid")),
                               at(QStringLiteral("lists/last.mid"))};
    EXPECT_EQ(text(list.paths), text(expected));
    // Comments and blank lines leave no trace, while a refused entry is reported as written, in
    // file order; a zero byte is shown as a backslash and 0.
    EXPECT_EQ(text(subjects(list.skipped)), text({QStringLiteral("http://example.com/three.mid"),
                                                 QStringLiteral("file:relative.mid"),
                                                 QStringLiteral("file://elsewhere/a.mid"),
                                                 QStringLiteral("bad\\0name.mid")}));
}

TEST_F(PlaylistTest, M3uIsUtf8WhenItCanBeAndLatin1Otherwise)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString entry;
    };
    // In UTF-8 0xE9 opens a three-byte character, which the "t" after it breaks, so the text is
    // read as Latin-1, where 0xE9 is é. In the cut file C3 A9 is a valid é, yet the lone C3 at the
    // end turns all four bytes into "Ã©tÃ". A byte order mark is dropped even when Latin-1
    // follows.
    const Case cases[] = {
        {"latin1.m3u", "\xE9t\xE9.mid\n", QStringLiteral("été.mid")},
        {"utf8.m3u", "\xC3\xA9t\xC3\xA9.mid\n", QStringLiteral("été.mid")},
        {"bom.M3U", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9.mid\n", QStringLiteral("été.mid")},
        {"bom-latin1.m3u", "\xEF\xBB\xBF\xE9t\xE9.mid\n", QStringLiteral("été.mid")},
        // Cut off in the middle of a character: not UTF-8.
        {"cut.m3u", "\xC3\xA9t\xC3", QStringLiteral("Ã©tÃ")},
        // .m3u8 is UTF-8 whatever its bytes; bytes that are not are kept as they are.
        {"latin1.m3u8", "\xE9t\xE9.mid\n", pathText("\xE9t\xE9.mid")},
    };
    for (const Case& c : cases) {
        write(at(QString::fromUtf8(c.name)), c.bytes);
        const PlaylistEntries list = readPlaylist(at(QString::fromUtf8(c.name)));
        EXPECT_EQ(text(list.paths), at(c.entry).toStdString()) << c.name;
    }
}

TEST_F(PlaylistTest, XspfTakesEachTracksLocation)
{
    // Percent codes are decoded as UTF-8 bytes, and spaces round a location are trimmed. Of the
    // second track's two locations only the first is taken; the other is neither queued nor
    // reported.
    write(at(QStringLiteral("lists/list.xspf")),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
          "  <title>Songs</title>\n"
          "  <trackList>\n"
          "    <track><title>One</title><location>songs/%C3%A9t%C3%A9%20one.mid</location></track>\n"
          "    <track><location> file:///tmp/x/two.mid </location><location>file:///other.mid</location></track>\n"
          "    <track><title>Nowhere</title></track>\n"
          "    <track><location>http://example.com/a.mid</location></track>\n"
          "    <track><location>/abs/three.mid</location></track>\n"
          "    <track><location>file:///a.mid%00.txt</location></track>\n"
          "  </trackList>\n"
          "</playlist>\n");
    const PlaylistEntries list = readPlaylist(at(QStringLiteral("lists/list.xspf")));
    EXPECT_TRUE(list.error.isEmpty()) << list.error.toStdString();
    EXPECT_EQ(text(list.paths), text({at(QStringLiteral("lists/songs/été one.mid")), QStringLiteral("/tmp/x/two.mid"),
                                      QStringLiteral("/abs/three.mid")}));
    // A track without a location has no text to quote, so it is named by its place, counted from
    // 1. A refused location keeps its percent codes.
    EXPECT_EQ(text(subjects(list.skipped)), text({QStringLiteral("track 3"), QStringLiteral("http://example.com/a.mid"),
                                                 QStringLiteral("file:///a.mid%00.txt")}));
}

TEST_F(PlaylistTest, AnUnreadablePlaylistIsRefusedWhole)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // An "a.mid" read before the error must be dropped again: the first case breaks off with the
    // list still open, the third has an element after the root. The html case is well-formed XML,
    // refused for its root element alone.
    const Case cases[] = {
        {"cut.xspf", "<playlist><trackList><track><location>a.mid</location></track>"},
        {"crossed.xspf", "<playlist><trackList></playlist></trackList>"},
        {"trailing.xspf", "<playlist><trackList><track><location>a.mid</location></track></trackList></playlist><x>"},
        {"html.xspf", "<html><body>a.mid</body></html>"},
        {"empty.xspf", ""},
    };
    for (const Case& c : cases) {
        write(at(QString::fromUtf8(c.name)), c.bytes);
        const PlaylistEntries list = readPlaylist(at(QString::fromUtf8(c.name)));
        EXPECT_FALSE(list.error.isEmpty()) << c.name;
        EXPECT_TRUE(list.paths.isEmpty()) << c.name;
    }

    QFile large(at(QStringLiteral("large.m3u")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // Sets the size without writing data: 16,777,217 bytes, one more than 16 MiB.
    ASSERT_TRUE(large.resize(16 * 1024 * 1024 + 1));
    large.close();
    const PlaylistEntries tooLarge = readPlaylist(large.fileName());
    EXPECT_TRUE(tooLarge.error.contains(QStringLiteral("16 MiB"))) << tooLarge.error.toStdString();
    EXPECT_TRUE(tooLarge.paths.isEmpty());

    EXPECT_FALSE(readPlaylist(at(QStringLiteral("missing.m3u"))).error.isEmpty());
}

TEST_F(PlaylistTest, SourcesExpandFoldersAndPlaylistsInOrder)
{
    // Empty files are enough, since ".mid" makes a song by name; cover.jpg and readme.txt are
    // there to be passed over when their folders are expanded.
    for (const char* name : {"album/2 b.mid", "album/1 a.mid", "album/cover.jpg", "loose.mid", "other/x.mid",
                             "empty/readme.txt"})
        write(at(QString::fromUtf8(name)), "");
    write(at(QStringLiteral("inner.m3u")), "loose.mid\n");
    write(at(QStringLiteral("broken.xspf")), "<playlist>");
    // Of these five entries only other/x.mid adds a song: album and loose.mid are in by the time
    // the list is read, inner.m3u is a playlist inside a playlist, and the web address is no local
    // file.
    write(at(QStringLiteral("list.m3u")), "other/x.mid\nalbum\ninner.m3u\nhttp://example.com/y.mid\nloose.mid\n");

    const QueueSources sources = expandSources({at(QStringLiteral("loose.mid")), at(QStringLiteral("album")),
                                                at(QStringLiteral("list.m3u")), at(QStringLiteral("broken.xspf")),
                                                at(QStringLiteral("nowhere.mid")), at(QStringLiteral("empty")),
                                                at(QStringLiteral("album/cover.jpg"))});
    const QStringList expected{at(QStringLiteral("loose.mid")),
                               at(QStringLiteral("album/1 a.mid")),
                               at(QStringLiteral("album/2 b.mid")),
                               // the playlist's entries, its playlist not; its folder and
                               // its file were taken before
                               at(QStringLiteral("other/x.mid")),
                               // queued as named: the player says why it cannot play them
                               at(QStringLiteral("nowhere.mid")),
                               at(QStringLiteral("album/cover.jpg"))};
    EXPECT_EQ(text(sources.paths), text(expected));

    // In the order met: two from list.m3u, then the sources named directly. Repeats such as
    // loose.mid are dropped without a line.
    const QStringList left{QStringLiteral("http://example.com/y.mid"), at(QStringLiteral("inner.m3u")),
                           at(QStringLiteral("broken.xspf")), at(QStringLiteral("empty"))};
    EXPECT_EQ(text(subjects(sources.skipped)), text(left));
    for (const QString& line : sources.skipped) {
        EXPECT_GT(line.section(QStringLiteral(": "), 1).size(), 0) << line.toStdString();
        // skippedLine puts " (skipped)" straight after a single line, where a closing full stop
        // would stand in the middle.
        EXPECT_FALSE(line.endsWith(QLatin1Char('.'))) << line.toStdString();
    }
}

TEST_F(PlaylistTest, SourcesTakeEachFileOnceAndStopAtTheLimit)
{
    for (const char* name : {"album/1 a.mid", "album/2 b.mid", "album/3 c.mid"})
        write(at(QString::fromUtf8(name)), "");
    // A playlist that names its own folder many times over, and a file twice.
    QByteArray dots;
    // Each "." resolves to album itself, so the list names that folder 2000 times and must still
    // yield just three songs.
    for (int i = 0; i < 2000; ++i)
        dots += ".\n";
    write(at(QStringLiteral("album/dots.m3u")), dots + "1 a.mid\n./2 b.mid\n");
    const QString a = at(QStringLiteral("album/1 a.mid"));
    const QString b = at(QStringLiteral("album/2 b.mid"));
    const QString c = at(QStringLiteral("album/3 c.mid"));
    const QString album = at(QStringLiteral("album"));

    struct Case {
        const char* what;
        QStringList named;
        qsizetype limit;
        QStringList known;
        QStringList expected;
        bool full;
    };
    // full means that songs were left out, not that the limit was reached: three songs leave it
    // false at a limit of 3 and make it true at 2. Order follows first mention: b by name, b again
    // through "..", then album adds only a and c, giving b, a, c. Songs passed as known are left
    // out without counting as skipped.
    const Case cases[] = {
        {"a folder named many times", {at(QStringLiteral("album/dots.m3u")), album, album + QStringLiteral("/.")},
         maxQueueSongs, {}, {a, b, c}, false},
        {"a file named twice, once through its folder", {b, at(QStringLiteral("album/../album/2 b.mid")), album},
         maxQueueSongs, {}, {b, a, c}, false},
        {"the limit", {album}, 2, {}, {a, b}, true},
        {"just the limit", {album}, 3, {}, {a, b, c}, false},
        {"files already queued", {album}, maxQueueSongs, {b}, {a, c}, false},
    };
    for (const Case& test : cases) {
        const QueueSources sources = expandSources(test.named, test.limit, test.known);
        EXPECT_EQ(text(sources.paths), text(test.expected)) << test.what;
        EXPECT_EQ(sources.full, test.full) << test.what;
        EXPECT_TRUE(sources.skipped.isEmpty()) << test.what << ": " << text(sources.skipped);
    }

    // Handed over one by one, until the taker has enough.
    QStringList found;
    // The answer says whether to go on: a makes found one long, so true; b makes it two, so false,
    // and c is not handed over.
    expandSources({album}, maxQueueSongs, {}, [&found](const QString& song) {
        found.append(song);
        return found.size() < 2;
    });
    EXPECT_EQ(text(found), text({a, b}));
}

TEST(SkippedLine, OneLineForAnyNumberOfEntries)
{
    EXPECT_EQ(skippedLine(1, QStringLiteral("/m/a.mid: no such file")).toStdString(),
              "/m/a.mid: no such file (skipped)");
    // With several entries only the first is quoted, after a count with thousands separators.
    EXPECT_EQ(skippedLine(200000, QStringLiteral("/m/a.mid: no such file")).toStdString(),
              "200,000 entries skipped; first: /m/a.mid: no such file");
}

// A name that is not UTF-8 ("bad\xFF\xFE.mid" under a UTF-8 locale) is listed, found as a
// neighbour, queued from a folder, a playlist line or a file URI, each time as a name that
// goes back to its own bytes.
TEST_F(PlaylistTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string folder = pathBytes(at(QStringLiteral("odd")));
    QDir().mkpath(at(QStringLiteral("odd")));
    for (const std::string name : {"bad\xFF\xFE.mid", "c.mid", "data\xE9"}) {
        // Opened by its raw bytes, as write() takes a QString. The file system has to accept names
        // that are not UTF-8.
        std::ofstream file(folder + "/" + name);
        file << (name == "data\xE9" ? smfHead.toStdString() : std::string());
    }
    const QString bad = pathText(folder + "/bad\xFF\xFE.mid");
    const QString data = pathText(folder + "/data\xE9");
    const QString c = at(QStringLiteral("odd/c.mid"));
    EXPECT_TRUE(isMidiFile(bad));
    EXPECT_TRUE(isMidiFile(data));  // by its first bytes
    EXPECT_EQ(text(midiFilesInFolder(at(QStringLiteral("odd")))), text({bad, c, data}));
    EXPECT_EQ(neighbourInFolder(c, -1), bad);
    EXPECT_EQ(neighbourInFolder(bad, 1), c);

    // Neither line is UTF-8. The first names an existing file by its bytes, so they are kept;
    // lists has no file called \xE9t\xE9.mid, so that line is read as Latin-1.
    write(at(QStringLiteral("lists/odd.m3u")), "../odd/bad\xFF\xFE.mid\n\xE9t\xE9.mid\n");
    write(at(QStringLiteral("lists/odd.m3u8")), "../odd/bad\xFF\xFE.mid\n");
    write(at(QStringLiteral("lists/odd.xspf")),
          "<playlist><trackList><track><location>file://" + QByteArray::fromStdString(folder)
              + "/bad%FF%FE.mid</location></track></trackList></playlist>");
    // .m3u that is not UTF-8 is Latin-1, unless only its bytes name a file.
    EXPECT_EQ(text(readPlaylist(at(QStringLiteral("lists/odd.m3u"))).paths), text({bad, at(QStringLiteral("lists/été.mid"))}));
    EXPECT_EQ(text(readPlaylist(at(QStringLiteral("lists/odd.m3u8"))).paths), text({bad}));
    EXPECT_EQ(text(readPlaylist(at(QStringLiteral("lists/odd.xspf"))).paths), text({bad}));

    // A folder that holds only such a file has a MIDI file.
    const std::string alone = pathBytes(at(QStringLiteral("alone")));
    QDir().mkpath(at(QStringLiteral("alone")));
    // The unnamed stream closes at the end of the statement, so the empty file is there before
    // expandSources looks.
    std::ofstream(alone + "/bad\xFF\xFE.mid") << "";
    const QueueSources sources = expandSources({at(QStringLiteral("alone")), bad});
    EXPECT_EQ(text(sources.paths), text({pathText(alone + "/bad\xFF\xFE.mid"), bad}));
    EXPECT_TRUE(sources.skipped.isEmpty()) << text(sources.skipped);
}

TEST(LocalPathOfUri, TakesOnlyAbsoluteLocalFileUris)
{
    struct Case {
        const char* uri;
        const char* path;  // empty: refused
    };
    // In the third case the scheme's letter case is ignored, "./" goes, "c/.." cancels out and %20
    // becomes a space, leaving "/a/b c.mid". The host may be empty or localhost; another host, a
    // fragment or a zero byte gets the whole URI refused, and so does a plain path, which has no
    // scheme.
    const Case cases[] = {
        {"file:///a/b.mid", "/a/b.mid"},
        {"file://localhost/a.mid", "/a.mid"},
        {"FILE:///a/./c/../b%20c.mid", "/a/b c.mid"},
        {"file:///tmp/x/%C3%A9t%C3%A9.mid", "/tmp/x/été.mid"},
        {"file:///tmp/x/bad%FF%FE.mid", "/tmp/x/bad\xFF\xFE.mid"},
        {"http://example.com/a.mid", ""},
        {"file:a.mid", ""},
        {"file:///a.mid%00.txt", ""},
        {"file://example.com/a.mid", ""},
        {"file:///a.mid#part", ""},
        {"/a/b.mid", ""},
        {"", ""},
    };
    // Compared as bytes, since the path with 0xFF and 0xFE is not UTF-8 and fromUtf8 would lose
    // them.
    for (const Case& c : cases)
        EXPECT_EQ(pathBytes(localPathOfUri(QString::fromUtf8(c.uri))), std::string(c.path)) << c.uri;
}

} // namespace
