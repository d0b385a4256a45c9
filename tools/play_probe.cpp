// Plays a MIDI file through the player's sequencer and audio output with no window, for the
// end-to-end test and the benchmarks; and measures a recording of what was heard.
//
//   play_probe [--driver NAME] [--soundfont PATH] [--settle-ms MS] [--seconds S] [--idle] FILE
//       waits MS after opening the output, plays S seconds (or, with --idle, plays nothing),
//       then stops and prints what it did as key: value lines
//       --midi-out PORT plays to a MIDI input (JACK, or PipeWire without JACK) instead (jack:
//       our port, unconnected); the target's changes go to stderr as "port_state: PORT STATE",
//       --reset none|gm|gs|xg with the reset a port gets at the start; --pause-ms A
//       --resume-ms B pause A ms after play and resume B ms after that; --signals: resume
//       at SIGUSR1 instead, and stop at SIGUSR2 (S seconds then only bound the run), so that
//       a test can wait for the states it needs in between rather than for times;
//       --switch-soundfont PATH --switch-ms T switches to another SoundFont T ms after play,
//       as Settings does, and prints when and how long the switch took, and the position
//       and mode on either side of it
//   play_probe --time-process [--soundfont PATH] [--seconds S] FILE
//       no output: plays the song (or its first S seconds) through the engine's sequencer in
//       blocks of the audio output's period, as fast as it goes, and times each process()
//       call, which is the audio callback's work; prints the longest call against the
//       period (by the wall clock, and by the thread's CPU time, which leaves out waiting for
//       a core on a busy machine), and the most voices that sounded at once
//   play_probe --time-chase [--soundfont PATH] [--frames N] [--at S] FILE
//       no output: a clock thread processes the song in blocks of N frames (256) as fast as
//       it goes while another thread asks for a seek to S seconds (the middle by default),
//       a resume there after a pause, as the window would; prints the longest process()
//       call of each chase against the period, and against the longest of the song's
//       next 2 s played from there
//   play_probe --analyse RAW --played-ms P --first-note-ms F [--stop-within-ms MS]
//       RAW: 16-bit stereo 44.1 kHz of the whole run; says whether music was heard and how
//       long after Stop it went on sounding; exit 1 when longer than MS (100) or silent
//   play_probe --longest-silence RAW
//       RAW: 16-bit stereo 44.1 kHz; the longest run of milliseconds without sound (every
//       sample below 1 % of the peak) between the first sound and the last, and where it
//       starts; exit 1 when nothing sounds
#include "midi/out/audiooutput.h"
#include "midi/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <time.h>

namespace {

// The signals a test sends with --signals: a resume is asked for, and the end.
volatile std::sig_atomic_t g_resumeAsked = 0;
volatile std::sig_atomic_t g_stopAsked = 0;
extern "C" void onResumeSignal(int) { g_resumeAsked = 1; }
extern "C" void onStopSignal(int) { g_stopAsked = 1; }

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int analyse(const std::string& rawFile, double playedMs, double firstNoteMs, double stopWithinMs)
{
    std::ifstream in(rawFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::size_t frames = bytes.size() / 4;
    auto sample = [&](std::size_t frame, int side) {
        std::int16_t value;
        std::copy_n(&bytes[frame * 4 + side * 2], 2, reinterpret_cast<char*>(&value));
        return std::abs(static_cast<int>(value));
    };
    int peak = 0;
    double power = 0;
    for (std::size_t i = 0; i < frames; ++i)
        for (int side = 0; side < 2; ++side) {
            peak = std::max(peak, sample(i, side));
            power += double(sample(i, side)) * sample(i, side);
        }
    // Sound: above 1% of the music's peak (-40 dB), and above the lowest bits.
    const int threshold = std::max(64, peak / 100);
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames; ++i)
        if (std::max(sample(i, 0), sample(i, 1)) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    std::printf("recorded_ms: %.0f\npeak: %d\nrms: %.1f\n", frames / 44.1, peak,
                frames ? std::sqrt(power / (2.0 * frames)) : 0.0);
    if (first >= frames || peak < 1000) {
        std::printf("music: none\n");
        return 1;
    }
    const double heardMs = (last - first) / 44.1;
    const double afterStopMs = heardMs - (playedMs - firstNoteMs);
    std::printf("music: yes\nheard_ms: %.0f\nsound_after_stop_ms: %.0f\n", heardMs, afterStopMs);
    return afterStopMs <= stopWithinMs && heardMs > 0.5 * playedMs ? 0 : 1;
}

int longestSilence(const std::string& rawFile)
{
    std::ifstream in(rawFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::size_t frames = bytes.size() / 4;
    std::vector<int> loudest(frames);
    int peak = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int side = 0; side < 2; ++side) {
            std::int16_t value;
            std::copy_n(&bytes[i * 4 + static_cast<std::size_t>(side) * 2], 2, reinterpret_cast<char*>(&value));
            loudest[i] = std::max(loudest[i], std::abs(static_cast<int>(value)));
        }
        peak = std::max(peak, loudest[i]);
    }
    const int threshold = std::max(64, peak / 100);
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t i = 0; i < frames; ++i)
        if (loudest[i] > threshold) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= frames || peak < 1000) {
        std::printf("music: none\n");
        return 1;
    }
    std::size_t longest = 0;
    std::size_t longestAt = first;
    std::size_t runStart = first;
    for (std::size_t i = first; i <= last; ++i) {
        if (loudest[i] > threshold) {
            runStart = i + 1;
        } else if (i + 1 - runStart > longest) {
            longest = i + 1 - runStart;
            longestAt = runStart;
        }
    }
    std::printf("first_sound_ms: %.0f\nlast_sound_ms: %.0f\nlongest_silence_ms: %.1f\nlongest_silence_at_ms: %.0f\n",
                first / 44.1, last / 44.1, longest / 44.1, longestAt / 44.1);
    return 0;
}

// CPU time of the calling thread: unlike the wall clock, it leaves out the time the thread
// waited for a core on a busy machine.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int timeProcess(const std::string& soundFont, const std::string& file, double seconds)
{
    midi::Engine engine({{soundFont}, ""});
    engine.load(std::make_unique<midi::Song>(midi::readMidiFile(file)));
    midi::Sequencer& sequencer = engine.sequencer();
    constexpr int frames = midi::AudioOutput::periodFrames;
    const double periodMs = 1000.0 * frames / sequencer.sampleRate();
    const std::int64_t lastFrame = seconds > 0 ? static_cast<std::int64_t>(seconds * sequencer.sampleRate())
                                               : sequencer.lengthFrames();
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    std::vector<double> callMs;
    double longestCpuMs = 0;
    double totalCpuMs = 0;
    int mostVoices = 0;
    sequencer.play();
    const auto start = Clock::now();
    while (sequencer.mode() == midi::SequencerMode::Playing && sequencer.positionFrames() < lastFrame) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const auto before = Clock::now();
        const double cpuBefore = threadCpuMs();
        sequencer.process(frames, left.data(), right.data());
        const double cpuMs = threadCpuMs() - cpuBefore;
        callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        longestCpuMs = std::max(longestCpuMs, cpuMs);
        totalCpuMs += cpuMs;
        mostVoices = std::max(mostVoices, engine.synth().activeVoices());
    }
    const double totalMs = msSince(start);
    if (callMs.empty()) {
        std::cerr << "play_probe: the song has no sound to time\n";
        return 1;
    }
    std::vector<double> sorted = callMs;
    std::sort(sorted.begin(), sorted.end());
    const auto longest = std::max_element(callMs.begin(), callMs.end());
    const double playedMs = periodMs * static_cast<double>(callMs.size());
    std::printf("blocks: %zu\nperiod_ms: %.2f\nlongest_process_ms: %.2f\nlongest_at_s: %.1f\n"
                "p99_process_ms: %.2f\nmean_process_ms: %.3f\nload_percent: %.1f\n"
                "longest_process_cpu_ms: %.2f\ncpu_load_percent: %.1f\nmost_voices: %d\n",
                callMs.size(), periodMs, *longest,
                static_cast<double>(longest - callMs.begin()) * periodMs / 1000,
                sorted[sorted.size() * 99 / 100], totalMs / static_cast<double>(callMs.size()),
                100 * totalMs / playedMs, longestCpuMs, 100 * totalCpuMs / playedMs, mostVoices);
    return 0;
}

// The longest process() call while the command runs on another thread and the chase it
// starts is sent, and the blocks that took.
struct ChaseTiming {
    double longestMs = 0;
    double longestCpuMs = 0;  // by the thread's CPU time, which leaves out waiting for a core
    int blocks = 0;
};

int timeChase(const std::string& soundFont, const std::string& file, double atSeconds, int frames)
{
    midi::Engine engine({{soundFont}, ""});
    engine.load(std::make_unique<midi::Song>(midi::readMidiFile(file)));
    midi::Sequencer& sequencer = engine.sequencer();
    const double periodMs = 1000.0 * frames / sequencer.sampleRate();
    const std::int64_t target = atSeconds >= 0 ? static_cast<std::int64_t>(atSeconds * sequencer.sampleRate())
                                               : sequencer.lengthFrames() / 2;
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(static_cast<std::size_t>(frames));
    double cpuMs = 0;
    const auto block = [&] {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        const auto before = Clock::now();
        const double cpuBefore = threadCpuMs();
        sequencer.process(frames, left.data(), right.data());
        cpuMs = threadCpuMs() - cpuBefore;
        return std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    };
    sequencer.setClockRunning(true);
    const auto chase = [&](auto command) {
        ChaseTiming timing;
        std::atomic<bool> applied{false};
        std::thread commander([&] {
            command();
            applied.store(true);
        });
        while (!applied.load() || sequencer.mode() == midi::SequencerMode::Seeking) {
            timing.longestMs = std::max(timing.longestMs, block());
            timing.longestCpuMs = std::max(timing.longestCpuMs, cpuMs);
            ++timing.blocks;
        }
        commander.join();
        return timing;
    };
    const ChaseTiming seek = chase([&] { sequencer.play(target); });
    double playLongestMs = 0;
    double playLongestCpuMs = 0;
    const auto playBlocks = static_cast<int>(2 * sequencer.sampleRate() / frames);
    for (int i = 0; i < playBlocks && sequencer.mode() == midi::SequencerMode::Playing; ++i) {
        playLongestMs = std::max(playLongestMs, block());
        playLongestCpuMs = std::max(playLongestCpuMs, cpuMs);
    }
    chase([&] { sequencer.pause(); });
    const ChaseTiming resume = chase([&] { sequencer.resume(); });
    sequencer.setClockRunning(false);
    sequencer.stop();

    std::printf("events: %zu\nchase_to_s: %.1f\nblock_frames: %d\nperiod_ms: %.2f\n", engine.sequencer().song()->events.size(),
                static_cast<double>(target) / sequencer.sampleRate(), frames, periodMs);
    for (const auto& [name, timing] : {std::pair<const char*, ChaseTiming>{"seek", seek}, {"resume", resume}})
        std::printf("%s_blocks_until_played: %d\n%s_chase_longest_ms: %.3f\n%s_chase_longest_of_period: %.3f\n"
                    "%s_chase_longest_cpu_of_period: %.3f\n",
                    name, timing.blocks, name, timing.longestMs, name, timing.longestMs / periodMs, name,
                    timing.longestCpuMs / periodMs);
    std::printf("play_longest_ms: %.3f\nplay_longest_of_period: %.3f\nplay_longest_cpu_of_period: %.3f\n"
                "chase_against_play: %.2f\nchase_against_play_cpu: %.2f\n",
                playLongestMs, playLongestMs / periodMs, playLongestCpuMs / periodMs,
                std::max(seek.longestMs, resume.longestMs) / playLongestMs,
                std::max(seek.longestCpuMs, resume.longestCpuMs) / playLongestCpuMs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    midi::prepareAudioEnvironment();
    std::string driver;
    std::string soundFont;
    std::string file;
    std::string rawFile;
    std::string silenceFile;
    double seconds = 3;
    double playedMs = 0;
    double firstNoteMs = 0;
    double stopWithinMs = 100;
    bool idle = false;
    bool timing = false;
    bool chaseTiming = false;
    int blockFrames = 256;
    double atSeconds = -1;
    bool secondsGiven = false;
    int settleMs = 300;
    std::string midiOut;
    std::string reset = "gm";
    double pauseMs = -1;
    double resumeMs = 0;
    bool bySignals = false;
    std::string switchSoundFont;
    double switchMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "play_probe: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--driver")
            driver = value();
        else if (arg == "--soundfont")
            soundFont = value();
        else if (arg == "--seconds") {
            seconds = std::stod(value());
            secondsGiven = true;
        } else if (arg == "--time-process")
            timing = true;
        else if (arg == "--time-chase")
            chaseTiming = true;
        else if (arg == "--frames")
            blockFrames = std::max(1, std::stoi(value()));
        else if (arg == "--at")
            atSeconds = std::stod(value());
        else if (arg == "--settle-ms")
            settleMs = std::stoi(value());
        else if (arg == "--midi-out")
            midiOut = value();
        else if (arg == "--reset")
            reset = value();
        else if (arg == "--pause-ms")
            pauseMs = std::stod(value());
        else if (arg == "--resume-ms")
            resumeMs = std::stod(value());
        else if (arg == "--signals")
            bySignals = true;
        else if (arg == "--switch-soundfont")
            switchSoundFont = value();
        else if (arg == "--switch-ms")
            switchMs = std::stod(value());
        else if (arg == "--idle")
            idle = true;
        else if (arg == "--analyse")
            rawFile = value();
        else if (arg == "--longest-silence")
            silenceFile = value();
        else if (arg == "--played-ms")
            playedMs = std::stod(value());
        else if (arg == "--first-note-ms")
            firstNoteMs = std::stod(value());
        else if (arg == "--stop-within-ms")
            stopWithinMs = std::stod(value());
        else
            file = arg;
    }
    if (!rawFile.empty())
        return analyse(rawFile, playedMs, firstNoteMs, stopWithinMs);
    if (!silenceFile.empty())
        return longestSilence(silenceFile);
    if (timing || chaseTiming) {
        try {
            if (chaseTiming)
                return timeChase(soundFont, file, atSeconds, blockFrames);
            return timeProcess(soundFont, file, secondsGiven ? seconds : 0);
        } catch (const std::exception& error) {
            std::cerr << "play_probe: " << error.what() << "\n";
            return 1;
        }
    }

    try {
        midi::EngineOptions options{{soundFont}, driver};
        options.output.midiOut = midiOut;
        options.output.startReset = midi::parseStartReset(reset).value_or(midi::StartReset::GM);
        midi::Engine engine(options);
        // The output's changes as the engine tells them: its kind of change and the output.
        engine.setEventListener([](const midi::OutputEvent& event) {
            std::fprintf(stderr, "output event %d: %s%s%s\n", static_cast<int>(event.kind), event.output.c_str(),
                         event.error.empty() ? "" : ": ", event.error.c_str());
            if (event.kind == midi::OutputEvent::Kind::PortState) {
                static constexpr const char* states[] = {"none", "connected", "missing", "not-midi-input"};
                std::fprintf(stderr, "port_state: %s %s\n", event.port.c_str(),
                             states[static_cast<int>(event.portState)]);
            }
        });
        engine.startOutput();
        midi::Sequencer& sequencer = engine.sequencer();
        std::printf("driver: %s\n", engine.driverName().c_str());
        if (!idle) {
            auto song = std::make_unique<midi::Song>(midi::readMidiFile(file));
            double firstNote = 0;
            for (const auto& event : song->events)
                if ((event.status & 0xF0) == 0x90 && event.data2 > 0) {
                    firstNote = event.timeNs / 1e6;
                    break;
                }
            engine.load(std::move(song));
            // A new PulseAudio stream takes a burst of audio at first, which holds the
            // callbacks back for about a second; the music starts after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
            if (bySignals) {
                std::signal(SIGUSR1, onResumeSignal);
                std::signal(SIGUSR2, onStopSignal);
            }
            const auto start = Clock::now();
            sequencer.play();
            // The position (as heard) against the wall clock, every 250 ms.
            std::string trace;
            double traced = 0;
            bool paused = false;
            bool resumed = false;
            bool switched = switchSoundFont.empty() || switchMs < 0;
            while (msSince(start) < seconds * 1000 && !g_stopAsked) {
                if (!switched && msSince(start) >= switchMs) {
                    switched = true;
                    const auto positionBefore = sequencer.msOf(sequencer.positionFrames());
                    const auto modeBefore = static_cast<int>(sequencer.mode());
                    std::printf("switch_at_ms: %.1f\n", msSince(start));
                    const auto switching = Clock::now();
                    engine.setOutput({switchSoundFont, "", options.output.startReset});
                    std::printf("switch_took_ms: %.1f\nswitch_position_ms: %lld %lld\nswitch_mode: %d %d\n"
                                "switch_driver: %s\n",
                                msSince(switching), static_cast<long long>(positionBefore),
                                static_cast<long long>(sequencer.msOf(sequencer.positionFrames())), modeBefore,
                                static_cast<int>(sequencer.mode()), engine.driverName().c_str());
                }
                if (pauseMs >= 0 && !paused && msSince(start) >= pauseMs) {
                    sequencer.pause();
                    paused = true;
                    std::printf("paused_at_ms: %lld\n", static_cast<long long>(sequencer.msOf(sequencer.positionFrames())));
                }
                if (paused && !resumed && (bySignals ? g_resumeAsked != 0 : msSince(start) >= pauseMs + resumeMs)) {
                    sequencer.resume();
                    resumed = true;
                }
                // Short naps under --signals, so that a signal is taken up at once.
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(
                    std::min(bySignals ? 20.0 : 250.0, seconds * 1000 - msSince(start) + 1))));
                if (msSince(start) >= traced + 250) {
                    traced += 250;
                    trace += std::to_string(sequencer.msOf(sequencer.heardFrames())) + " ";
                }
            }
            const double played = msSince(start);
            const auto stopping = Clock::now();
            sequencer.stop();
            std::printf("trace: %s\n", trace.c_str());
            std::printf("first_note_ms: %.0f\nplayed_ms: %.1f\nstop_returned_ms: %.2f\nposition_ms: %lld\n",
                        firstNote, played, msSince(stopping),
                        static_cast<long long>(sequencer.msOf(sequencer.positionFrames())));
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        } else {
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    } catch (const std::exception& error) {
        std::cerr << "play_probe: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
