// The command line: both option forms, the tools' options, errors, and the first plain
// argument taken whole as the file.
#include "app/commandline.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// One row of the table below: the parameterised test puts the program's name before the arguments,
// parses them and compares the result with the other fields. Rows are filled by position, and
// several neighbouring fields all accept a string literal, so a field added in the middle would
// shift the values of old rows without a compile error.
struct Case {
    // Goes into each failure message. gtest prints a struct it has no printer for as raw bytes, so
    // this text is what identifies the row.
    const char* label;
    QStringList arguments;  // after the program's name
    Action action;
    QString file;
    std::string soundFont;
    std::string audioDriver;
    QString renderTo;
};

// Empty on purpose: TEST_P needs a fixture class that carries the parameter type, and the rows
// share no set-up.
class CommandLineCases : public testing::TestWithParam<Case> {
};

TEST_P(CommandLineCases, ParsesAsTheUserMeant)
{
    const Case& c = GetParam();
    // The parser wants the list as a program receives it, name first, so a row with {} still hands
    // over one element.
    const CommandLine line = parseCommandLine(QStringList{QStringLiteral("tonvik")} + c.arguments);
    // The parser's own message is printed too, so a row that is refused unexpectedly says why.
    EXPECT_EQ(line.action, c.action) << c.label << ": " << line.error.toStdString();
    // Branches on the expected action, not the parsed one. For a refusal only a non-empty message
    // is asked for; what the other fields hold after a failed parse is left open, and the empty
    // strings in those rows are fillers.
    if (c.action == Action::Error) {
        EXPECT_FALSE(line.error.isEmpty()) << c.label;
        return;
    }
    EXPECT_EQ(line.file, c.file) << c.label;
    EXPECT_EQ(line.device.output.soundFont, c.soundFont) << c.label;
    EXPECT_EQ(line.device.audioDriver, c.audioDriver) << c.label;
    EXPECT_EQ(line.renderTo, c.renderTo) << c.label;
}

// Some rules show only in the rows. A repeated option keeps its last value: five --audio-driver
// options end as "null". Yet "foo" before "null" is still refused, so a bad value is not forgiven
// by a later good one. --version with a.mid expects an empty file, so the plain argument is
// dropped there. "wav" as a render target is refused because without a dot it is a name and not a
// type.
const Case cases[] = {
    // label, arguments, action, file, soundFont, audioDriver, renderTo
    {"nothing: the open dialog asks", {}, Action::Play, "", "", "", ""},
    {"a file", {"song.mid"}, Action::Play, "song.mid", "", "", ""},
    {"a file with blanks, whole", {"my old song.mid"}, Action::Play, "my old song.mid", "", "", ""},
    {"the first plain argument is the file", {"a.mid", "b.mid"}, Action::Play, "a.mid", "", "", ""},
    {"a value after a blank", {"--soundfont", "/sf/gm.sf2", "a.mid"}, Action::Play, "a.mid", "/sf/gm.sf2", "", ""},
    {"a value after =", {"--soundfont=/sf/gm.sf2", "a.mid"}, Action::Play, "a.mid", "/sf/gm.sf2", "", ""},
    {"the audio driver", {"a.mid", "--audio-driver=null"}, Action::Play, "a.mid", "", "null", ""},
    {"-- ends the options", {"--", "--info"}, Action::Play, "--info", "", "", ""},
    {"info", {"--info", "x.mid"}, Action::Info, "x.mid", "", "", ""},
    {"lyrics", {"--lyrics", "x.kar"}, Action::Lyrics, "x.kar", "", "", ""},
    {"render", {"--render", "out.wav", "--soundfont", "s.sf2", "x.mid"}, Action::Render, "x.mid", "s.sf2", "",
     "out.wav"},
    {"help", {"--help"}, Action::Help, "", "", "", ""},
    {"help, short", {"-h"}, Action::Help, "", "", "", ""},
    {"help, one dash", {"-help"}, Action::Help, "", "", "", ""},
    {"version", {"--version", "a.mid"}, Action::Version, "", "", "", ""},
    {"version, short", {"-v"}, Action::Version, "", "", "", ""},
    {"every audio driver", {"--audio-driver", "pulseaudio", "--audio-driver", "alsa", "--audio-driver", "sdl2",
                            "--audio-driver", "jack", "--audio-driver", "null"}, Action::Play, "", "", "null", ""},
    {"an unknown audio driver", {"--audio-driver", "foo", "a.mid"}, Action::Error, "", "", "", ""},
    {"an unknown audio driver before a known one", {"--audio-driver=foo", "--audio-driver=null"}, Action::Error, "", "", "", ""},
    {"audio drivers are named in lower case", {"--audio-driver=ALSA"}, Action::Error, "", "", "", ""},
    {"an empty audio driver", {"--audio-driver="}, Action::Error, "", "", "", ""},
    {"render without a song", {"--render", "out.wav"}, Action::Error, "", "", "", ""},
    {"an unknown option", {"--loud", "a.mid"}, Action::Error, "", "", "", ""},
    {"an unknown short option", {"-x", "a.mid"}, Action::Error, "", "", "", ""},
    {"an option without its value", {"a.mid", "--soundfont"}, Action::Error, "", "", "", ""},
    {"render of several songs into one file", {"--render", "out.wav", "a.mid", "b.mid"}, Action::Error, "", "", "",
     ""},
    {"render into a type unknown", {"--render", "out.aiff", "a.mid"}, Action::Error, "", "", "", ""},
    {"render into a name of no type", {"--render", "wav", "a.mid"}, Action::Error, "", "", "", ""},
};

// gtest numbers the tests by row, starting with Arguments/CommandLineCases.ParsesAsTheUserMeant/0.
// A row inserted in the middle renumbers those after it, which matters to anyone who filters by
// number.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineCases, testing::ValuesIn(cases));

} // namespace

// --info and --lyrics take every file named, by the option or beside it, in order; a
// render into one file refuses several, and a name whose type it cannot tell, in words.
TEST(CommandLineTools, TakeEveryFileOrSayWhyNot)
{
    // A row uses one of the last two fields: says is compared for errors, files for everything
    // else. The other one is a filler.
    struct ToolCase {
        QStringList arguments;
        CommandLine::Action action;
        QStringList files;
        QString says;  // with an error
    };
    const auto error = CommandLine::Action::Error;
    // In "--info a.mid --info b.mid c.mid" the options' values and the plain argument land in one
    // list of three, in the order typed. The refusals are compared whole, so rewording one in the
    // parser means changing it here; the 2 in the first is the number of songs given.
    const ToolCase cases[] = {
        {{"--info", "a.mid", "b.mid"}, CommandLine::Action::Info, {"a.mid", "b.mid"}, ""},
        {{"--info", "a.mid", "--info", "b.mid", "c.mid"}, CommandLine::Action::Info, {"a.mid", "b.mid", "c.mid"}, ""},
        {{"--lyrics", "a.kar", "b.kar"}, CommandLine::Action::Lyrics, {"a.kar", "b.kar"}, ""},
        {{"--render", "o.wav", "a.mid", "b.mid"}, error, {},
         "--render o.wav takes one MIDI file, not 2; to render several, give a folder: --render OUTDIR/"},
        {{"--render", "x.aiff", "a.mid"}, error, {},
         "Cannot tell the sound format from the name x.aiff: it must end in one of .wav, .flac, .ogg, .opus, .mp3"},
    };
    for (const ToolCase& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{QStringLiteral("tonvik")} + c.arguments);
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << label << ": " << line.error.toStdString();
        if (c.action == error)
            EXPECT_EQ(line.error, c.says) << label;
        else
            EXPECT_EQ(line.files, c.files) << label;
    }
}

// The first parse pins the default, so that an ordinary start can still be handed to a running
// player.
TEST(CommandLineNewInstance, AsksForAPlayerOfItsOwnAndKeepsTheFile)
{
    const CommandLine plain = parseCommandLine({QStringLiteral("tonvik"), QStringLiteral("a.mid")});
    EXPECT_FALSE(plain.newInstance);
    // The option takes no value: the argument after it must stay the file, blank included, and not
    // be swallowed.
    const CommandLine own = parseCommandLine(
        {QStringLiteral("tonvik"), QStringLiteral("--new-instance"), QStringLiteral("a b.mid")});
    EXPECT_EQ(own.action, CommandLine::Action::Play);
    EXPECT_TRUE(own.newInstance);
    EXPECT_EQ(own.file, QStringLiteral("a b.mid"));
}

TEST(CommandLineOutput, MidiOutOverridesTheStoredChoiceOnlyWhenGiven)
{
    // The flag is needed because the string alone is ambiguous: no --midi-out and "--midi-out
    // synth" both leave midiOut empty, but only the second may replace a stored choice.
    struct OutputCase {
        QStringList arguments;
        CommandLine::Action action;
        bool given;
        std::string midiOut;
    };
    // An empty value is no way to say "synth": "--midi-out=" is refused, while the word itself
    // gives true and "".
    const OutputCase cases[] = {
        {{"a.mid"}, CommandLine::Action::Play, false, ""},
        {{"--midi-out", "fluid:midi_00", "a.mid"}, CommandLine::Action::Play, true, "fluid:midi_00"},
        {{"--midi-out=jack"}, CommandLine::Action::Play, true, "jack"},
        {{"--midi-out", "synth", "a.mid"}, CommandLine::Action::Play, true, ""},  // the built-in one
        {{"--midi-out="}, CommandLine::Action::Error, true, ""},
        {{"--list-outputs"}, CommandLine::Action::ListOutputs, false, ""},
    };
    for (const OutputCase& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{QStringLiteral("tonvik")} + c.arguments);
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << label;
        // Error rows stop here, so their given and midiOut values are never compared.
        if (c.action == CommandLine::Action::Error)
            continue;
        EXPECT_EQ(line.midiOutGiven, c.given) << label;
        EXPECT_EQ(line.device.output.midiOut, c.midiOut) << label;
    }
    // The SoundFont has the same kind of flag, checked both ways: set with the option, clear
    // without it.
    EXPECT_TRUE(parseCommandLine({QStringLiteral("tonvik"), QStringLiteral("--soundfont=x.sf2")}).soundFontGiven);
    EXPECT_FALSE(parseCommandLine({QStringLiteral("tonvik")}).soundFontGiven);
}

TEST(CommandLineRender, LoopsAndFadeTakeNumbersAndGoWithRender)
{
    // The two numbers count only for rows that render; error rows leave the loop before they are
    // read.
    struct RenderCase {
        QStringList arguments;
        CommandLine::Action action;
        std::int64_t loops;
        double fadeSeconds;
    };
    const auto error = CommandLine::Action::Error;
    const auto render = CommandLine::Action::Render;
    // The default fade depends on whether --loops is there, not on its value: without it 0, with
    // --loops=0 still 8. An explicit --fade wins over both, even 0. The twenty-digit count is
    // beyond a 64-bit integer and must be refused, not wrapped or cut. "nan" has its own row
    // because every ordering comparison with it is false, so a plain "less than zero" check would
    // let it pass.
    const RenderCase cases[] = {
        {{"--render", "o.wav", "a.mid"}, render, 0, 0},  // once, no fade
        {{"--render", "o.wav", "--loops", "2", "a.mid"}, render, 2, 8},  // the fade of 8 s that loops get
        {{"--render=o.wav", "--loops=0", "a.mid"}, render, 0, 8},
        {{"--render", "o.wav", "--loops", "3", "--fade", "2.5", "a.mid"}, render, 3, 2.5},
        {{"--render", "o.wav", "--fade", "4", "a.mid"}, render, 0, 4},  // a single play fades
        {{"--render", "o.wav", "--loops", "1", "--fade", "0", "a.mid"}, render, 1, 0},
        {{"--render", "o.wav", "--loops", "-1", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--loops", "1.5", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--loops", "two", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--loops", "99999999999999999999", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--fade", "-2", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--fade", "soon", "a.mid"}, error, 0, 0},
        {{"--render", "o.wav", "--fade", "nan", "a.mid"}, error, 0, 0},
        {{"--loops", "2", "a.mid"}, error, 0, 0},  // only a render loops
    };
    for (const RenderCase& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{QStringLiteral("tonvik")} + c.arguments);
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << label << ": " << line.error.toStdString();
        if (c.action == error) {
            EXPECT_FALSE(line.error.isEmpty()) << label;
            continue;
        }
        EXPECT_EQ(line.renderLoops, c.loops) << label;
        // Exact comparison of doubles works here because 0, 2.5, 4 and 8 have exact binary forms.
        EXPECT_EQ(line.renderFadeSeconds, c.fadeSeconds) << label;
    }
}

TEST(CommandLineRender, AnOutThatEndsInASlashIsAFolderOfTheFormatsType)
{
    // The trailing slash alone makes the target a folder: no folder is created here, so the
    // decision cannot depend on what is on disk.
    struct FolderCase {
        QStringList arguments;
        CommandLine::Action action;
        bool folder;
        QString format;
        QStringList files;
    };
    const auto render = CommandLine::Action::Render;
    const auto error = CommandLine::Action::Error;
    // "OGG" comes back as "ogg", so later code can compare one spelling. For a single file the
    // format stays empty, since the name carries it, and --format is refused there even when it
    // agrees, as with out.wav and wav. A folder without any song is an error too.
    const FolderCase cases[] = {
        {{"--render", "out/", "a.mid", "b.mid"}, render, true, "flac", {"a.mid", "b.mid"}},  // flac by default
        {{"--render", "out/", "--format", "OGG", "a.mid"}, render, true, "ogg", {"a.mid"}},
        {{"--render=out/", "--format=mp3", "--loops", "1", "a.mid"}, render, true, "mp3", {"a.mid"}},
        {{"--render", "out.wav", "a.mid"}, render, false, "", {"a.mid"}},
        {{"--render", "out/", "--format", "aiff", "a.mid"}, error, true, "", {}},
        {{"--render", "out.wav", "--format", "wav", "a.mid"}, error, false, "", {}},  // the name says it
        {{"--format", "wav", "a.mid"}, error, false, "", {}},
        {{"--render", "out/"}, error, true, "", {}},
    };
    for (const FolderCase& c : cases) {
        const CommandLine line = parseCommandLine(QStringList{QStringLiteral("tonvik")} + c.arguments);
        const std::string label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << label << ": " << line.error.toStdString();
        if (c.action == error) {
            EXPECT_FALSE(line.error.isEmpty()) << label;
            continue;
        }
        EXPECT_EQ(line.rendersToFolder(), c.folder) << label;
        EXPECT_EQ(line.renderFormat, c.format) << label;
        EXPECT_EQ(line.files, c.files) << label;
    }
}

TEST(CommandLineRender, TheHandOnTheMusicTakesItsRangesAndGoesWithRender)
{
    // The defaults are expectations as well: an accepted row that names only --tempo also checks
    // that transpose, masks, gain and normalize stay neutral. Refused rows stop after ok.
    struct HandCase {
        QStringList arguments;
        bool ok;
        double tempo = 1;
        int transpose = 0;
        // Bit n - 1 stands for channel n, as users count from 1: "1,10,16" gives bits 0, 9 and 15,
        // which is 1 + 512 + 32768 = 33281.
        std::uint32_t muted = 0;
        std::uint32_t solo = 0;
        double gainDb = 0;
        bool normalize = false;
    };
    // The rows sit at and just past the limits: tempo 0.5 and 2 pass, 0.4 and 2.5 do not;
    // transpose 12 and -12 pass, 13 does not. "-12" and "-6.5" must be read as values although
    // they begin with a dash. Blanks around a channel number are allowed, an empty item as in
    // "1,,2" is not.
    const HandCase cases[] = {
        {{"--tempo", "2"}, true, 2},
        {{"--tempo=0.5", "--transpose", "-12"}, true, 0.5, -12},
        {{"--transpose", "12", "--mute", "1,10,16"}, true, 1, 12, 1u << 0 | 1u << 9 | 1u << 15},
        {{"--solo", " 3 , 4"}, true, 1, 0, 0, 1u << 2 | 1u << 3},
        {{"--gain", "-6.5", "--normalize"}, true, 1, 0, 0, 0, -6.5, true},
        {{"--tempo", "2.5"}, false},
        {{"--tempo", "0.4"}, false},
        {{"--tempo", "nan"}, false},
        {{"--transpose", "13"}, false},
        {{"--transpose", "1.5"}, false},
        {{"--mute", "0"}, false},
        {{"--mute", "17"}, false},
        {{"--mute", "1,,2"}, false},
        {{"--mute", ""}, false},
        {{"--solo", "one"}, false},
        {{"--gain", "loud"}, false},
    };
    for (const HandCase& c : cases) {
        // Each row is wrapped in an otherwise valid render, so a refusal can only come from the
        // option under test.
        const CommandLine line = parseCommandLine(QStringList{"tonvik", "--render", "o.wav"} + c.arguments +
                                                  QStringList{"a.mid"});
        const std::string label = c.arguments.join(' ').toStdString();
        if (!c.ok) {
            EXPECT_EQ(line.action, CommandLine::Action::Error) << label;
            // A loose check that the message starts with an option's name; exact wording is pinned
            // once, after the loop.
            EXPECT_TRUE(line.error.startsWith(QStringLiteral("--"))) << label << ": " << line.error.toStdString();
            continue;
        }
        // ASSERT ends the whole test, later rows included: if a valid row was refused, its numbers
        // would only add noise.
        ASSERT_EQ(line.action, CommandLine::Action::Render) << label << ": " << line.error.toStdString();
        EXPECT_EQ(line.renderTempo, c.tempo) << label;
        EXPECT_EQ(line.renderTranspose, c.transpose) << label;
        EXPECT_EQ(line.renderMutedChannels, c.muted) << label;
        EXPECT_EQ(line.renderSoloChannels, c.solo) << label;
        EXPECT_EQ(line.renderGainDb, c.gainDb) << label;
        EXPECT_EQ(line.renderNormalize, c.normalize) << label;
    }
    // The message quotes the whole value, "1,x", and not just the item that failed.
    const CommandLine bad = parseCommandLine({"tonvik", "--render", "o.wav", "--mute", "1,x", "a.mid"});
    EXPECT_EQ(bad.error.toStdString(), "--mute needs channel numbers from 1 to 16 separated by commas, not \"1,x\"");
    // 2 is a valid tempo, so this refusal is about the missing --render alone.
    EXPECT_EQ(parseCommandLine({"tonvik", "--tempo", "2", "a.mid"}).error.toStdString(), "--tempo goes with --render");
}

// The full list is part of the expected text, in its order, so a driver added to the parser's list
// has to be added here.
TEST(CommandLineErrors, AnUnknownAudioDriverNamesTheDriversThereAre)
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("tonvik"), QStringLiteral("--audio-driver"), QStringLiteral("foo")});
    EXPECT_EQ(line.error.toStdString(), "Unknown audio driver 'foo': it is one of pulseaudio, alsa, sdl2, jack, null");
}

TEST(CommandLineSoundFont, IsCheckedByItsTypeAndHeader)
{
    QTemporaryDir dir;
    // Every path below is built from this folder, so nothing after it makes sense without one. It
    // is removed when dir goes out of scope.
    ASSERT_TRUE(dir.isValid());
    // Returns the full path. The QFile closes as the lambda ends, which flushes the bytes before
    // the check reads them. EXPECT is used because ASSERT does not compile in a function that
    // returns a value.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // The length must be given: the header holds zero bytes, and without it QByteArray would stop
    // at the first one and keep 5 bytes of 16. The four letters at offset 8 tell the kinds of RIFF
    // file apart.
    const QString good = write("gm.sf2", QByteArray("RIFF\x10\0\0\0sfbkLIST", 16));
    const QString dls = write("gm.dls", QByteArray("RIFF\x10\0\0\0DLS colh", 16));
    // The right ending on the wrong content: the name alone must not be enough.
    const QString wave = write("a.sf2", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16));
    // Four bytes end before offset 8, so a reader must cope with a header that is cut short.
    const QString shortFile = write("b.sf2", "RIFF");
    const QString missing = dir.filePath(QStringLiteral("none.sf2"));
    // An empty problem means the path is accepted. A folder exists but gets its own message,
    // distinct from the one for a missing path.
    const struct {
        QString path;
        QString problem;
    } cases[] = {
        {good, QString()},
        {dls, QString()},
        {missing, QStringLiteral("The SoundFont %1 does not exist").arg(missing)},
        {dir.path(), QStringLiteral("The SoundFont %1 is not a file").arg(dir.path())},
        {wave, wave + QStringLiteral(" is not a SoundFont or DLS bank (.sf2, .sf3 or .dls)")},
        {shortFile, shortFile + QStringLiteral(" is not a SoundFont or DLS bank (.sf2, .sf3 or .dls)")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(soundFontArgumentProblem(c.path).toStdString(), c.problem.toStdString());
}
