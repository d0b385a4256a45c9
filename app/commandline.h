#pragma once

#include "playback/deviceoptions.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// The program's command line, parsed with Qt's own parser: both option forms
// (`--soundfont PATH` and `--soundfont=PATH`), `--` to end the options, and each plain
// argument taken whole as a file, folder or playlist to play. Needs no application object, so the tools that open
// no window (--info, --lyrics, --render) start without one.
struct CommandLine {
    // Whether --render names a folder (its OUT ends in "/"), into which every file goes.
    bool rendersToFolder() const { return renderTo.endsWith(QLatin1Char('/')); }

    enum class Action { Play, Info, Lyrics, Render, ListOutputs, Help, Version, Error };

    Action action = Action::Play;
    DeviceOptions device;
    // Whether the command line chose these, over the stored choice, for this run.
    bool soundFontGiven = false;
    bool midiOutGiven = false;
    QString renderTo;   // --render's output file, or a folder when it ends in "/"
    QString renderFormat;  // --format for a folder's files: wav, flac (the default), ogg, opus, mp3
    // --render's --loops (more passes through the song's loop) and --fade (seconds at the
    // end; 0: none).
    std::int64_t renderLoops = 0;
    double renderFadeSeconds = 0;
    static constexpr double defaultLoopFadeSeconds = 8;
    // --render's hand on the music: --tempo, --transpose, --mute and --solo (bit n for
    // channel n + 1), --gain and --normalize.
    double renderTempo = 1;
    int renderTranspose = 0;
    std::uint32_t renderMutedChannels = 0;
    std::uint32_t renderSoloChannels = 0;
    double renderGainDb = 0;
    bool renderNormalize = false;
    QString file;       // the first plain argument; empty when none was given
    QStringList files;  // every plain argument, in order
    bool enqueue = false;      // a running player adds the files to its queue
    bool newInstance = false;  // a player of its own, even when one runs already
    QString error;      // with Action::Error: what is wrong, for stderr
};

// arguments[0] is the program's name, as in argv.
CommandLine parseCommandLine(const QStringList& arguments);

// The --help text. Needs an application object (Qt's text names the running program).
QString commandLineHelp();

// Why the SoundFont a command line names cannot be used, judged before any window opens: it
// is missing, no regular file, unreadable, or has no SoundFont header; empty when it may do.
QString soundFontArgumentProblem(const QString& path);
