/*
 * Turns the program's argument list into a CommandLine and writes the --help text from the same
 * option objects. Control starts in parseCommandLine, which settles help, version and parse errors
 * first, then the device options, then the one action. The render checks come last because they
 * read the action and renderTo already stored. Nothing is printed and the process is not ended
 * here: a mistake comes back as Action::Error with its text, the first one found winning. A
 * CommandLine with that action may be half filled, so callers look at the action before the other
 * fields.
 */
#include "app/commandline.h"

#include "core/outputsetting.h"
#include "midi/base/hand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "midi/out/output.h"
#include "midi/out/soundfilewriter.h"
#include "midi/synth/synth.h"

#include <cmath>
#include <optional>
#include <utility>

namespace {

// These objects serve both to declare the options and to look them up, so each name is spelt once.
// An option built with a third argument takes a value; one without it is a plain flag.
const QCommandLineOption soundFontOption(QStringLiteral("soundfont"),
    QStringLiteral("The SoundFont (.sf2, .sf3) or DLS bank (.dls) to play with (default: the system's General MIDI one)."),
    QStringLiteral("PATH"));
const QCommandLineOption audioDriverOption(QStringLiteral("audio-driver"),
    QStringLiteral("pulseaudio, alsa, sdl2, jack, or null for silent real-time play."),
    QStringLiteral("NAME"));
const QCommandLineOption midiOutOption(QStringLiteral("midi-out"),
    QStringLiteral("Play to the JACK MIDI input PORT (its full name, client:port) instead of the "
                   "built-in synthesiser; jack: Tonvik's own port, left unconnected; synth: the "
                   "built-in synthesiser. See --list-outputs."),
    QStringLiteral("PORT"));
const QCommandLineOption listOutputsOption(QStringLiteral("list-outputs"),
    QStringLiteral("Print the outputs --midi-out takes: synth, jack and every JACK MIDI input."));
// Because the option takes a value, the name straight after it is not a plain argument;
// parseCommandLine joins it with the files named beside it.
const QCommandLineOption infoOption(QStringLiteral("info"),
    QStringLiteral("Print the file's format, tracks, events, notes and length; no window. Several\n"
                   "files: each under its name."),
    QStringLiteral("FILE"));
const QCommandLineOption lyricsOption(QStringLiteral("lyrics"),
    QStringLiteral("Print the song's words, each syllable at its time, as enhanced LRC; no window.\n"
                   "Several files: each under its name."),
    QStringLiteral("FILE"));
// The value is the output. The songs to render are the plain arguments, so their number is checked
// separately.
const QCommandLineOption renderOption(QStringLiteral("render"),
    QStringLiteral("Render the song FILE into the sound file OUT, of the type its name ends in:\n"
                   ".wav, .flac, .ogg, .opus or .mp3; no window, no sound device. An OUT that ends\n"
                   "in / is a folder (made when missing): every FILE goes into it as NAME.EXT, one\n"
                   "song a core at a time (see --format)."),
    QStringLiteral("OUT"));
const QCommandLineOption formatOption(QStringLiteral("format"),
    QStringLiteral("With --render OUTDIR/: the files' type, wav, flac (the default), ogg, opus or mp3."),
    QStringLiteral("TYPE"));
const QCommandLineOption loopsOption(QStringLiteral("loops"),
    QStringLiteral("With --render: play the song's loop N more times, then fade out (see --fade); "
                   "a song that marks no loop loops whole."),
    QStringLiteral("N"));
const QCommandLineOption fadeOption(QStringLiteral("fade"),
    QStringLiteral("With --render: fade out over the last SECONDS of the song (default 8 with "
                   "--loops, else none)."),
    QStringLiteral("SECONDS"));
// The limits shown come from the constants that parseRenderHand checks against, so the help and
// the check change together.
const QCommandLineOption tempoOption(QStringLiteral("tempo"),
    QStringLiteral("With --render: play at FACTOR times the song's tempo, %1 to %2.")
        .arg(midi::hand::minTempoFactor)
        .arg(midi::hand::maxTempoFactor),
    QStringLiteral("FACTOR"));
const QCommandLineOption transposeOption(QStringLiteral("transpose"),
    QStringLiteral("With --render: move the notes by N semitones, %1 to %2 (drum parts stay).")
        .arg(-midi::hand::maxTranspose)
        .arg(midi::hand::maxTranspose),
    QStringLiteral("N"));
const QCommandLineOption muteOption(QStringLiteral("mute"),
    QStringLiteral("With --render: silence the channels LIST, numbers 1 to 16 separated by commas."),
    QStringLiteral("LIST"));
const QCommandLineOption soloOption(QStringLiteral("solo"),
    QStringLiteral("With --render: play only the channels LIST, numbers 1 to 16 separated by commas."),
    QStringLiteral("LIST"));
const QCommandLineOption gainOption(QStringLiteral("gain"),
    QStringLiteral("With --render: DB louder (or softer, when negative) than the default level."),
    QStringLiteral("DB"));
const QCommandLineOption normalizeOption(QStringLiteral("normalize"),
    QStringLiteral("With --render: render twice and bring the file to -16 LUFS (EBU R128), its true "
                   "peak at -1 dBTP at the most; prints the loudness measured."));
const QCommandLineOption newInstanceOption(QStringLiteral("new-instance"),
    QStringLiteral("Start a player of its own instead of handing FILE to the one that runs."));
const QCommandLineOption enqueueOption(QStringLiteral("enqueue"),
    QStringLiteral("Add the files to the queue of the player that runs instead of replacing it."));
// Declared by hand, as --version is, because parseCommandLine reports both as actions and leaves
// the printing to its caller.
const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                    QStringLiteral("This text."));
const QCommandLineOption versionOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("The program's version."));

// The output drivers --audio-driver takes: the audio outputs of the table, in its order.
QStringList audioDrivers()
{
    // Built from the output table on each call, so a driver added there is accepted and named in
    // the error text without a change here. The length is passed along with the characters, so the
    // conversion needs no terminating zero.
    QStringList names;
    for (const midi::OutputRow& row : midi::outputTable())
        if (row.kind == midi::OutputKind::Audio)
            names << QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size()));
    return names;
}

// Sets up a parser the same way for parsing and for the help text, so that what is documented is
// what is accepted.
void describe(QCommandLineParser& parser)
{
    // Long options, and -h and -v: a single dash does not start a bundle of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Plays MIDI files (format 0, 1 or 2, or RIFF RMID) in a small LED-panel window.\n"
        "Several files, a folder (its MIDI files in natural order) or a playlist (.m3u,\n"
        ".m3u8, .xspf) are played one after another. Without FILE an open dialog asks\n"
        "for one."));
    // A new option has to be listed here too: the parser refuses a name it was not given as
    // unknown.
    parser.addOptions({soundFontOption, audioDriverOption, midiOutOption, listOutputsOption,
                       newInstanceOption, enqueueOption, infoOption, lyricsOption, renderOption, helpOption,
                       versionOption, loopsOption, fadeOption, formatOption, tempoOption, transposeOption, muteOption,
                       soloOption, gainOption, normalizeOption});
    // This only documents the plain arguments in the help text. Qt enforces no number of them;
    // parseCommandLine does so for --render.
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("MIDI files, folders or playlists to play."),
                                 QStringLiteral("[FILE...]"));
}

// --loops and --fade, which shape a render: "" when they are fine, else what is wrong.
QString parseRenderShape(const QCommandLineParser& parser, CommandLine& line)
{
    const bool loopsGiven = parser.isSet(loopsOption);
    const bool fadeGiven = parser.isSet(fadeOption);
    // The action must be settled before this runs. Ignoring the options silently would hide a
    // mistyped command, so they are refused without a render.
    if ((loopsGiven || fadeGiven) && line.action != CommandLine::Action::Render)
        return QStringLiteral("--loops and --fade go with --render");
    if (loopsGiven) {
        const QString value = parser.value(loopsOption);
        bool ok = false;
        line.renderLoops = value.toLongLong(&ok);
        // Both tests are needed: "-1" and "+3" convert but fail the pattern, while twenty nines
        // match the pattern but overflow the conversion.
        if (!ok || !QRegularExpression(QStringLiteral("^[0-9]+$")).match(value).hasMatch())
            return QStringLiteral("--loops needs a whole number, 0 or more, not \"%1\"").arg(value);
        // Set before --fade is read, so that an explicit fade replaces it wherever it stands on
        // the command line. --loops 2 alone fades over 8 seconds, --loops 2 --fade 3 over 3, and
        // --fade 0 --loops 2 not at all.
        line.renderFadeSeconds = CommandLine::defaultLoopFadeSeconds;
    }
    if (fadeGiven) {
        const QString value = parser.value(fadeOption);
        bool ok = false;
        line.renderFadeSeconds = value.toDouble(&ok);
        // The conversion accepts "inf" and "nan", and a NaN is not below zero either, so the
        // finite test is what stops both.
        if (!ok || !std::isfinite(line.renderFadeSeconds) || line.renderFadeSeconds < 0)
            return QStringLiteral("--fade needs a number of seconds, 0 or more, not \"%1\"").arg(value);
    }
    return {};
}

// --format, for a render into a folder: "" when it is fine, else what is wrong.
QString parseRenderFormat(const QCommandLineParser& parser, CommandLine& line)
{
    // Runs for the other actions as well, to refuse a --format that would have no effect there.
    if (line.action != CommandLine::Action::Render)
        return parser.isSet(formatOption) ? QStringLiteral("--format goes with --render OUTDIR/") : QString();
    // For a single file renderFormat stays empty: its name decides the type, and a --format could
    // contradict it.
    if (!line.rendersToFolder()) {
        if (parser.isSet(formatOption))
            return QStringLiteral("--format goes with --render OUTDIR/ (a folder, ending in /); a single "
                                  "file's type comes from its name");
        return {};
    }
    static const QStringList formats = {QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                        QStringLiteral("opus"), QStringLiteral("mp3")};
    // Lower-cased before the comparison, so FLAC works like flac. The error below quotes the value
    // as it was typed.
    line.renderFormat = parser.isSet(formatOption) ? parser.value(formatOption).toLower() : QStringLiteral("flac");
    if (!formats.contains(line.renderFormat))
        return QStringLiteral("Unknown --format '%1': it is one of %2")
            .arg(parser.value(formatOption), formats.join(QStringLiteral(", ")));
    return {};
}

// A list of channels, "1,10,16": bit n - 1 for channel n. nullopt when it is not one.
std::optional<std::uint32_t> channelListOf(const QString& text)
{
    // Each item sets one bit, so a repeated channel changes nothing: "1,10,16" sets bits 0, 9 and
    // 15, which is 0x8201. A list that is accepted is therefore never 0.
    std::uint32_t channels = 0;
    for (const QString& item : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int number = item.trimmed().toInt(&ok);
        // An empty item is no number, so "", "1,,2" and a trailing comma are all refused; blanks
        // around a number are fine. The range test also keeps the shift below between 0 and 15.
        if (!ok || number < 1 || number > 16)
            return std::nullopt;
        channels |= std::uint32_t{1} << (number - 1);
    }
    return channels;
}

// --tempo, --transpose, --mute, --solo, --gain and --normalize: "" when they are fine, else
// what is wrong.
QString parseRenderHand(const QCommandLineParser& parser, CommandLine& line)
{
    // An option added to this function belongs in this array too, or it would be accepted and
    // ignored without --render.
    const QCommandLineOption* options[] = {&tempoOption, &transposeOption, &muteOption,
                                           &soloOption,  &gainOption,      &normalizeOption};
    for (const QCommandLineOption* option : options)
        if (parser.isSet(*option) && line.action != CommandLine::Action::Render)
            return QStringLiteral("--%1 goes with --render").arg(option->names().first());
    bool ok = true;
    if (parser.isSet(tempoOption)) {
        const QString value = parser.value(tempoOption);
        line.renderTempo = value.toDouble(&ok);
        // Written as "not inside the range" on purpose: "nan" converts without error and fails
        // every comparison, so a test for "below or above" would let it through.
        if (!ok || !(line.renderTempo >= midi::hand::minTempoFactor && line.renderTempo <= midi::hand::maxTempoFactor))
            return QStringLiteral("--tempo needs a factor from %1 to %2, not \"%3\"")
                .arg(midi::hand::minTempoFactor)
                .arg(midi::hand::maxTempoFactor)
                .arg(value);
    }
    if (parser.isSet(transposeOption)) {
        const QString value = parser.value(transposeOption);
        // The conversion takes whole numbers only, so "1.5" leaves ok false.
        line.renderTranspose = value.toInt(&ok);
        if (!ok || std::abs(line.renderTranspose) > midi::hand::maxTranspose)
            return QStringLiteral("--transpose needs a whole number of semitones from %1 to %2, not \"%3\"")
                .arg(-midi::hand::maxTranspose)
                .arg(midi::hand::maxTranspose)
                .arg(value);
    }
    // The pairs hold pointers, so the assignment at the end of the loop writes into line itself.
    // Both lists may be given together; they are stored side by side and neither changes the
    // other.
    for (const auto& [option, channels] : {std::pair{&muteOption, &line.renderMutedChannels},
                                           std::pair{&soloOption, &line.renderSoloChannels}}) {
        if (!parser.isSet(*option))
            continue;
        const QString value = parser.value(*option);
        const std::optional<std::uint32_t> list = channelListOf(value);
        if (!list)
            return QStringLiteral("--%1 needs channel numbers from 1 to 16 separated by commas, not \"%2\"")
                .arg(option->names().first(), value);
        *channels = *list;
    }
    if (parser.isSet(gainOption)) {
        const QString value = parser.value(gainOption);
        line.renderGainDb = value.toDouble(&ok);
        // The negated range refuses NaN as for --tempo. The bounds themselves are allowed: 60
        // passes, 60.5 does not.
        if (!ok || !(line.renderGainDb >= -60 && line.renderGainDb <= 60))
            return QStringLiteral("--gain needs a number of dB from -60 to 60, not \"%1\"").arg(value);
    }
    line.renderNormalize = parser.isSet(normalizeOption);
    return {};
}

} // namespace

// Needs no application object, and reports every mistake it finds through the returned value.
CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    describe(parser);
    // parse() only reports failure, where Qt's process() would print the message and end the
    // program itself. An unknown option or a missing value ends here, even beside --help.
    if (!parser.parse(arguments)) {
        line.action = CommandLine::Action::Error;
        line.error = parser.errorText();
        return line;
    }
    // Returns before any value is checked, so --help works beside a bad --tempo or driver name. It
    // also wins over --version.
    if (parser.isSet(helpOption)) {
        line.action = CommandLine::Action::Help;
        return line;
    }
    if (parser.isSet(versionOption)) {
        line.action = CommandLine::Action::Version;
        return line;
    }
    line.device.output.soundFont = pathBytes(parser.value(soundFontOption));
    line.device.audioDriver = parser.value(audioDriverOption).toStdString();
    // Every value given is checked, though only the last one is used: --audio-driver bogus
    // --audio-driver alsa is refused rather than quietly played through alsa. Without the option
    // the loop does not run.
    for (const QString& driver : parser.values(audioDriverOption)) {
        if (const QStringList drivers = audioDrivers(); !drivers.contains(driver)) {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("Unknown audio driver '%1': it is one of %2")
                             .arg(driver, drivers.join(QStringLiteral(", ")));
            return line;
        }
    }
    // These flags tell "not given" from an empty value. The player puts its stored choice in only
    // where the flag is false.
    line.soundFontGiven = parser.isSet(soundFontOption);
    line.midiOutGiven = parser.isSet(midiOutOption);
    if (line.midiOutGiven) {
        const QString port = parser.value(midiOutOption);
        // Refused because an empty midiOut stands for the built-in synthesiser, which has to be
        // asked for by name.
        if (port.isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("--midi-out needs a port: synth, jack or client:port");
            return line;
        }
        // synth is stored as the empty string, the same as when nothing was asked for. Only
        // midiOutGiven then keeps a stored MIDI port from replacing it.
        line.device.output.midiOut = port == QLatin1String("synth") ? std::string() : port.toStdString();
    }
    line.newInstance = parser.isSet(newInstanceOption);
    line.enqueue = parser.isSet(enqueueOption);
    // Each plain argument is taken whole (blanks included): the shell or the desktop has
    // already split the command line.
    const QStringList plain = parser.positionalArguments();
    line.files = plain;
    // first() must not be called on an empty list, so file stays empty when there is no plain
    // argument.
    if (!plain.isEmpty())
        line.file = plain.first();

    // One action is chosen, in this order: --list-outputs, --info, --lyrics, --render. With none
    // of them the default, Play, stands.
    if (parser.isSet(listOutputsOption)) {
        line.action = CommandLine::Action::ListOutputs;
    } else if (parser.isSet(infoOption) || parser.isSet(lyricsOption)) {
        // Every file named, by the option (given once or more) or beside it, in turn.
        const QCommandLineOption& option = parser.isSet(infoOption) ? infoOption : lyricsOption;
        // When both are given --info wins, and the files named by --lyrics are left out.
        line.action = parser.isSet(infoOption) ? CommandLine::Action::Info : CommandLine::Action::Lyrics;
        // The option's own values come first: --info a.mid b.mid --info c.mid gives a.mid, c.mid,
        // b.mid.
        line.files = parser.values(option) + plain;
        // The list cannot be empty here, since parsing fails when the option lacks its value.
        line.file = line.files.first();
    } else if (parser.isSet(renderOption)) {
        // Set first and replaced by Error where a check below fails; the later render checks rely
        // on it.
        line.action = CommandLine::Action::Render;
        line.renderTo = parser.value(renderOption);
        if (plain.isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("--render needs a MIDI file");
        } else if (!line.rendersToFolder() && plain.size() > 1) {
            line.action = CommandLine::Action::Error;
            line.error = QStringLiteral("--render %1 takes one MIDI file, not %2; to render several, give a "
                                        "folder: --render OUTDIR/")
                             .arg(line.renderTo)
                             .arg(plain.size());
        } else if (!line.rendersToFolder()) {
            // The file's type from its name, before anything is rendered.
            try {
                // Called only for the exception it may throw; its result is dropped. A bad name
                // thus ends as a usage error like the others.
                midi::soundFileTypeFor(pathBytes(line.renderTo));
            } catch (const midi::SoundFileError& error) {
                line.action = CommandLine::Action::Error;
                line.error = QString::fromLocal8Bit(error.what());
            }
        }
    }
    // Not limited to renders, because these checks also refuse render options given to another
    // action. Each is skipped once an error stands, so that the first message is kept.
    if (line.action != CommandLine::Action::Error) {
        if (QString problem = parseRenderFormat(parser, line); !problem.isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.error = problem;
        }
    }
    if (line.action != CommandLine::Action::Error) {

        QString problem = parseRenderShape(parser, line);
        // Run only when the loops and fade are fine, again so that one problem is reported, not
        // the last of several.
        if (problem.isEmpty())
            problem = parseRenderHand(parser, line);
        if (!problem.isEmpty()) {
            line.action = CommandLine::Action::Error;
            line.error = problem;
        }
    }
    return line;
}

QString commandLineHelp()
{
    // A parser of its own, described but never given arguments: the help text depends only on the
    // declared options.
    QCommandLineParser parser;
    describe(parser);
    // Qt's help text names the running application's program, so this needs one.
    return parser.helpText();
}

QString soundFontArgumentProblem(const QString& path)
{
    // Checked by its type first: reading a named pipe would wait for a writer.
    const QFileInfo info(path);
    // Also the answer for an empty path and for a symbolic link whose target is gone, as Qt
    // follows links here.
    if (!info.exists())
        return QStringLiteral("The SoundFont %1 does not exist").arg(path);
    if (!info.isFile())
        return QStringLiteral("The SoundFont %1 is not a file").arg(path);
    // An empty text means no problem was found, and it stays empty through the conversion, which
    // is how the caller recognises a usable file.
    const std::string problem = midi::soundFontHeaderProblem(pathBytes(path));
    return QString::fromLocal8Bit(problem);
}
