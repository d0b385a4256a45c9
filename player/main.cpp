// The entry: command-line options, then either a tool that needs no window (--info,
// --render) or the player itself.
#include "midi/commands.h"
#include "player/playerapp.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage =
    "Usage: tonvik [OPTIONS] [FILE]\n"
    "Plays a MIDI file (format 0, 1 or 2, or RIFF RMID) in a small LED-panel window.\n"
    "Without FILE an open dialog asks for one.\n"
    "\n"
    "Options:\n"
    "  --soundfont PATH      the SoundFont to play with (default: the system's General MIDI one)\n"
    "  --audio-driver NAME   pulseaudio, alsa, sdl2, jack, or null for silent real-time play\n"
    "  --info FILE           print the file's format, tracks, events, notes and length; no window\n"
    "  --render OUT.wav FILE render the song into a WAV file; no window, no sound device\n"
    "  --help                this text\n"
    "  --version             the program's version\n";

// What parse() collects for main(). An empty info or renderTo means that mode was not asked for,
// so an option given an empty value falls through to the next mode.
struct Options {
    DeviceOptions device;
    std::string info;
    std::string renderTo;
    std::string file;
    bool fileGiven = false;
};

// Returns an exit code when the command line is wrong or fully handled (--help).
int parse(int argc, char** argv, Options& options)
{
    // Set by a bare "--"; after it, arguments with leading dashes are plain ones, so "tonvik --
    // --odd.mid" takes "--odd.mid" as the file.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The length test leaves a bare "--" to the check further down. An argument with a single
        // dash, such as "-x", is not an option here and counts as a plain argument.
        if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            if (arg == "--help") {
                std::cout << usage;
                return 0;
            }
            if (arg == "--version") {
                std::cout << "Tonvik 1.12\n";
                return 0;
            }
            // The remaining options all take a value, so finding one means picking the field it
            // fills; null marks an unknown name.
            std::string* target = arg == "--soundfont"      ? &options.device.soundFont
                                  : arg == "--audio-driver" ? &options.device.audioDriver
                                  : arg == "--info"         ? &options.info
                                  : arg == "--render"       ? &options.renderTo
                                                            : nullptr;
            if (!target) {
                std::cerr << "tonvik: unknown option " << arg << "\n" << usage;
                return 2;
            }
            // The value is the next argument whatever it looks like: "--info --help" makes
            // "--help" the path to inspect.
            if (i + 1 >= argc) {
                std::cerr << "tonvik: " << arg << " needs a value\n";
                return 2;
            }
            *target = argv[++i];
            continue;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The first plain argument is the file, taken whole (blanks included); the shell
        // or the desktop has already split the command line.
        if (!options.fileGiven) {
            options.file = arg;
            options.fileGiven = true;
        }
    }
    // Below every exit code, so main() can tell "carry on" from 0 (help or version shown) and 2
    // (wrong usage).
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int code = parse(argc, argv, options); code >= 0)
        return code;

    // The order decides when both modes are given: --info wins and --render is not looked at.
    if (!options.info.empty())
        return midi::runInfoCommand(options.info, std::cout, std::cerr);
    if (!options.renderTo.empty()) {
        if (!options.fileGiven) {
            std::cerr << "tonvik: --render needs a MIDI file\n";
            return 2;
        }
        return midi::runRenderCommand(options.renderTo, options.file, options.device.soundFont,
                                      std::cerr);
    }
    return runPlayer(argc, argv, options.file, options.device);
}
