// A long run of the real engine on the silent real-time output: each file in turn is opened,
// played for a while, paused, resumed, moved by a seek and stopped, round after round. After
// every Pause and Stop no voice may go on sounding, and the peak memory after the last round
// must stay close to that after the first (the presets each song pins are let go, nothing
// leaks).
//
//   soak [--soundfont PATH] [--seconds S] [--rounds N] [--max-growth-kib K] FILE...
//       S seconds of play a file (5), N rounds (3), K KiB of peak growth allowed (5120).
//       Files that do not open are reported once and skipped. Prints one line a file and
//       the memory after each round; exit 1 on a hanging voice or too much growth.
#include "midi/out/audiooutput.h"
#include "midi/engine/engine.h"
#include "midi/synth/synth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the voices may take to end after Stop or Pause: the null output renders a
// 46 ms period at a time, and All Sound Off ends a voice within two 64-frame blocks.
constexpr auto voiceWait = std::chrono::milliseconds(300);

struct Memory {
    long peakKib = 0;     // VmHWM
    long currentKib = 0;  // VmRSS
};

Memory memoryNow()
{
    Memory memory;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:")
            status >> memory.peakKib;
        else if (key == "VmRSS:")
            status >> memory.currentKib;
        status.ignore(1 << 16, '\n');
    }
    return memory;
}

// Waits until no voice sounds; the time it took, or -1 when some still sounded at the end.
double waitForNoVoice(midi::Engine& engine)
{
    const auto start = Clock::now();
    while (engine.synth().activeVoices() > 0) {
        if (Clock::now() - start > voiceWait)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct Options {
    std::string soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    double seconds = 5;
    int rounds = 3;
    long maxGrowthKib = 5 * 1024;
    std::vector<std::string> files;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "soak: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--soundfont")
            options.soundFont = value();
        else if (arg == "--seconds")
            options.seconds = std::stod(value());
        else if (arg == "--rounds")
            options.rounds = std::stoi(value());
        else if (arg == "--max-growth-kib")
            options.maxGrowthKib = std::stol(value());
        else
            options.files.push_back(arg);
    }
    if (options.files.empty() || options.rounds < 1 || options.seconds <= 0) {
        std::cerr << "usage: soak [--soundfont PATH] [--seconds S] [--rounds N] "
                     "[--max-growth-kib K] FILE...\n";
        std::exit(2);
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    midi::prepareAudioEnvironment();
    const Options options = parseOptions(argc, argv);
    const auto runStart = Clock::now();
    try {
        midi::Engine engine({{options.soundFont}, "null"});
        engine.startOutput();
        midi::Sequencer& sequencer = engine.sequencer();
        std::printf("soundfont: %s\nfiles: %zu\nseconds a file: %g\nrounds: %d\n",
                    options.soundFont.c_str(), options.files.size(), options.seconds, options.rounds);

        std::set<std::string> refused;
        std::vector<Memory> rounds;
        int hangingVoices = 0;
        double slowestSilenceMs = 0;
        for (int round = 1; round <= options.rounds; ++round) {
            for (const std::string& file : options.files) {
                if (refused.count(file))
                    continue;
                const auto loadStart = Clock::now();
                try {
                    engine.load(file);
                } catch (const std::exception& error) {
                    std::printf("skipped %s: %s\n", file.c_str(), error.what());
                    refused.insert(file);
                    continue;
                }
                const double loadMs =
                    std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
                // Half the time from the start, a quarter after a pause, a quarter after a
                // seek to a third of the song.
                sequencer.play();
                sleepSeconds(options.seconds / 2);
                // A song shorter than the first half has ended by now: Pause is refused,
                // and its last notes ring out with their own release, as they should.
                const bool paused = sequencer.pause();
                const double afterPauseMs = paused ? waitForNoVoice(engine) : 0;
                sleepSeconds(0.1);
                sequencer.resume();
                sleepSeconds(options.seconds / 4);
                sequencer.seek(sequencer.lengthFrames() / 3);
                sleepSeconds(options.seconds / 4);
                sequencer.stop();
                const double afterStopMs = waitForNoVoice(engine);

                for (const double ms : {afterPauseMs, afterStopMs}) {
                    if (ms < 0)
                        ++hangingVoices;
                    else
                        slowestSilenceMs = std::max(slowestSilenceMs, ms);
                }
                std::printf("round %d %s: opened in %.0f ms, pinned %zu, silent after pause %s, "
                            "after stop %s\n",
                            round, file.c_str(), loadMs, engine.synth().pinnedPresets().size(),
                            !paused ? "(ended before)" : afterPauseMs < 0 ? "NO" : "yes",
                            afterStopMs < 0 ? "NO" : "yes");
                std::fflush(stdout);
            }
            engine.close();
            const Memory memory = memoryNow();
            rounds.push_back(memory);
            std::printf("after round %d: peak %ld KiB, current %ld KiB, hanging voices so far %d, "
                        "%.0f s\n",
                        round, memory.peakKib, memory.currentKib, hangingVoices,
                        std::chrono::duration<double>(Clock::now() - runStart).count());
            std::fflush(stdout);
        }

        const long growthKib = rounds.back().peakKib - rounds.front().peakKib;
        std::printf("files played: %zu, refused: %zu\n", options.files.size() - refused.size(),
                    refused.size());
        std::printf("hanging voices: %d (slowest silence %.0f ms)\n", hangingVoices, slowestSilenceMs);
        std::printf("peak growth from round 1 to round %d: %ld KiB (allowed %ld)\n", options.rounds,
                    growthKib, options.maxGrowthKib);
        std::printf("total: %.0f s\n", std::chrono::duration<double>(Clock::now() - runStart).count());
        if (hangingVoices > 0 || growthKib > options.maxGrowthKib) {
            std::printf("soak: FAILED\n");
            return 1;
        }
        std::printf("soak: passed\n");
    } catch (const std::exception& error) {
        std::cerr << "soak: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
