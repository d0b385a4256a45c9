// The entry: command-line options, then either a tool that needs no window (--info,
// --render) or the player itself.
#include "midi/out/audiooutput.h"
#include "midi/out/soundfilewriter.h"
#include "commands/commands.h"
#include "core/outputsetting.h"
#include "core/settings.h"
#include "platform/regstore.h"
#include "playback/render.h"
#include "app/commandline.h"
#include "app/playerapp.h"
#include "version.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << pathText(argv[i]);
    return arguments;
}

std::vector<std::string> pathsOf(const QStringList& files)
{
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(pathBytes(file));
    return paths;
}

// Whether a bank beside a song plays it, as stored in the settings (yes when they cannot be
// read: their own error comes when the player next reads them).
bool banksBesideSongs()
{
    try {
        return Settings().banksBesideSongs();
    } catch (const RegistryError&) {
        return true;
    }
}

// What the command line asks of a render, the same for one file and for a folder of them,
// with the reverb and chorus the player has (stored in Settings), so that a render sounds
// as the song plays.
RenderPlan renderPlanOf(const CommandLine& line)
{
    midi::hand::Effect reverb = midi::hand::defaultReverb;
    midi::hand::Effect chorus = midi::hand::defaultChorus;
    try {
        const Settings stored;
        reverb = stored.reverb();
        chorus = stored.chorus();
    } catch (const RegistryError& error) {
        std::cerr << "tonvik: " << error.what() << "\n";
    }
    return {.loops = line.renderLoops,
            .fadeSeconds = line.renderFadeSeconds,
            .tempo = midi::hand::Tempo::nearest(line.renderTempo),
            .transpose = midi::hand::Transpose::nearest(line.renderTranspose),
            .mutedChannels = line.renderMutedChannels,
            .soloChannels = line.renderSoloChannels,
            .gainDb = line.renderGainDb,
            .reverb = reverb,
            .chorus = chorus,
            .normalize = line.renderNormalize,
            .report = &std::cout,
            .banksBeside = banksBesideSongs()};
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the player loads its SoundFont on a thread of its own.
    midi::prepareAudioEnvironment();
    const CommandLine line = parseCommandLine(argumentsOf(argc, argv));
    switch (line.action) {
    case CommandLine::Action::Error:
        std::cerr << "tonvik: " << line.error.toStdString() << "\n"
                  << "Try 'tonvik --help' for the options.\n";
        return 2;
    case CommandLine::Action::Help: {
        QCoreApplication app(argc, argv);
        std::cout << commandLineHelp().toStdString();
        return 0;
    }
    case CommandLine::Action::Version:
        std::cout << "Tonvik " << tonvikVersion << "\n";
        return 0;
    case CommandLine::Action::Info:
        return runInfoCommand(pathsOf(line.files), std::cout, std::cerr, banksBesideSongs());
    case CommandLine::Action::Lyrics:
        return runLyricsCommand(pathsOf(line.files), std::cout, std::cerr);
    case CommandLine::Action::Render:
        // Ctrl+C or a kill leaves no half-written file behind.
        midi::removeUnfinishedSoundFilesOnSignals();
        if (line.rendersToFolder()) {
            return runRenderFolderCommand(pathBytes(line.renderTo), pathsOf(line.files), line.renderFormat.toStdString(),
                                          line.device.output.soundFont, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                          renderPlanOf(line));
        }
        return runRenderCommand(pathBytes(line.renderTo), pathBytes(line.file), line.device.output.soundFont,
                                std::cerr, ::isatty(STDERR_FILENO) == 1, renderPlanOf(line));
    case CommandLine::Action::ListOutputs: {
        const int exitCode = runListOutputsCommand(std::cout);
        // A listing left waiting for a server that does not answer is not waited for.
        if (midi::listingsStuck() > 0) {
            std::cout.flush();
            std::_Exit(exitCode);
        }
        return exitCode;
    }
    case CommandLine::Action::Play:
        break;
    }
    // What the command line names is checked before any window: a mistake there is said
    // where it was typed.
    if (line.soundFontGiven) {
        const QString problem = soundFontArgumentProblem(pathText(line.device.output.soundFont));
        if (!problem.isEmpty()) {
            std::cerr << "tonvik: " << problem.toLocal8Bit().toStdString() << "\n";
            return 2;
        }
    }
    const int exitCode = runPlayer(argc, argv, line);
    // An output whose sound server hangs may still be closing on a thread of its own, and a
    // listing of MIDI ports may still wait for a server that does not answer: the program
    // ends without waiting for them.
    if (midi::AudioOutput::stillClosing() > 0 || midi::listingsStuck() > 0) {
        std::cout.flush();
        std::_Exit(exitCode);
    }
    return exitCode;
}
