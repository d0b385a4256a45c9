#include "playback/render.h"

#include "midi/engine/engine.h"
#include "midi/base/bankbeside.h"
#include "midi/base/lyrics.h"
#include "midi/base/midibytes.h"
#include "midi/out/soundfilewriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <ebur128.h>
#include <sys/statvfs.h>

namespace {

constexpr int blockFrames = 4096;
constexpr int maxTailSeconds = 2;
constexpr std::int64_t nsPerSecond = 1'000'000'000;
// Longer songs are refused before anything is written: a file can say it lasts years, and
// would fill the disk with silence.
constexpr std::int64_t maxRenderNs = std::int64_t{24} * 3600 * nsPerSecond;
// A WAV file's bytes beside its samples (RIFF, fmt, the room kept for RF64's ds64, data).
constexpr std::uint64_t wavHeaderBytes = 4096;

// "3:07:05", or "1553 days 7:12:40" past a day.
std::string durationText(std::int64_t ns)
{
    const std::int64_t seconds = ns / nsPerSecond;
    const std::int64_t days = seconds / 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600 % 24),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    if (days == 0)
        return text;
    return std::to_string(days) + (days == 1 ? " day " : " days ") + text;
}

// "4:05" under an hour, else as durationText().
std::string timeLeftText(std::int64_t ns)
{
    if (ns >= 3600 * nsPerSecond)
        return durationText(ns);
    const std::int64_t seconds = ns / nsPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string sizeText(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 1'000'000'000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Refuses a WAV file that its disk has no room for, before anything is written. A folder
// that cannot be looked at is left for the writer to report.
void checkRoom(const std::string& outFile, std::uint64_t neededBytes)
{
    std::filesystem::path folder = std::filesystem::path(outFile).parent_path();
    if (folder.empty())
        folder = ".";
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return;
    const std::uint64_t freeBytes = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    if (freeBytes < neededBytes)
        throw midi::SoundFileError("Cannot write " + outFile + ": the WAV file needs about " +
                                   sizeText(neededBytes) + " and its disk has " + sizeText(freeBytes) +
                                   " free");
}

// Percent done and the time left, on one line that each update overwrites; only where
// someone watches (stderr is a terminal).
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool shown, std::uint64_t totalFrames)
        : m_out(out), m_shown(shown), m_totalFrames(std::max<std::uint64_t>(totalFrames, 1))
    {
    }
    ~ProgressLine() { clear(); }

    // A few times a second at most; `last` is shown in any case.
    void update(std::uint64_t framesDone, bool last = false)
    {
        if (!m_shown)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (m_printed && !last && now - m_lastPrint < std::chrono::milliseconds(250))
            return;
        m_lastPrint = now;
        const double done = std::min(1.0, static_cast<double>(framesDone) / static_cast<double>(m_totalFrames));
        char text[96];
        const double elapsedSeconds = std::chrono::duration<double>(now - m_start).count();
        if (done > 0 && elapsedSeconds >= 0.5) {
            const auto leftNs = static_cast<std::int64_t>(elapsedSeconds * (1 - done) / done * 1e9);
            std::snprintf(text, sizeof text, "\rRendering %3d%%, %s left  ", static_cast<int>(done * 100),
                          timeLeftText(leftNs).c_str());
        } else {
            std::snprintf(text, sizeof text, "\rRendering %3d%%  ", static_cast<int>(done * 100));
        }
        m_width = std::max(m_width, std::string(text).size() - 1);
        m_out << text << std::flush;
        m_printed = true;
    }
    void clear()
    {
        if (m_printed)
            m_out << '\r' << std::string(m_width, ' ') << '\r' << std::flush;
        m_printed = false;
    }

private:
    std::ostream& m_out;
    bool m_shown;
    std::uint64_t m_totalFrames;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastPrint;
    bool m_printed = false;
    std::size_t m_width = 0;
};

// EBU R128's target for a normalised render, and the ceiling its limiter keeps the samples
// under: half a dB below the true-peak limit leaves room for the peaks between samples.
constexpr double normalLoudness = -16.0;
constexpr double normalCeilingDb = -1.5;
// How near the target a normalised file must come, and how many times it may be rendered.
constexpr double normalTolerance = 0.25;
constexpr int maxNormalAttempts = 2;

struct LoudnessMeterDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using LoudnessMeter = std::unique_ptr<ebur128_state, LoudnessMeterDeleter>;

LoudnessMeter makeLoudnessMeter(int rate)
{
    LoudnessMeter meter(ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!meter)
        throw std::runtime_error("Cannot measure the loudness");
    return meter;
}

// Integrated loudness in LUFS (-inf for silence) and the true peak in dBTP.
std::pair<double, double> loudnessOf(ebur128_state* meter)
{
    double loudness = -HUGE_VAL;
    ebur128_loudness_global(meter, &loudness);
    double peak = 0;
    for (unsigned channel = 0; channel < 2; ++channel) {
        double channelPeak = 0;
        ebur128_true_peak(meter, channel, &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    return {loudness, peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL};
}

// The listener's hand of the plan, on the engine.
void applyHand(midi::Engine& engine, const RenderPlan& plan)
{
    engine.setTempo(plan.tempo);
    engine.setTranspose(plan.transpose);
    for (int channel = 0; channel < midi::channelCount; ++channel) {
        engine.setChannelMuted(channel, (plan.mutedChannels >> channel) & 1);
        engine.setChannelSolo(channel, (plan.soloChannels >> channel) & 1);
    }
    engine.setGainDb(plan.gainDb);
    engine.setEffects(plan.reverb, plan.chorus);
}

} // namespace

// The song goes through the same engine as live playback; only the clock differs: this
// loop asks for the next block as soon as the last one is written.
int runRenderCommand(const std::string& outFile, const std::string& file, const std::string& soundFont,
                     std::ostream& err, bool showProgress, const RenderPlan& plan,
                     const RenderProgress& progressTo)
{
    try {
        const midi::SoundFileType type = midi::soundFileTypeFor(outFile);
        auto song = std::make_unique<midi::Song>(midi::readMidiFile(file));
        song->bank = midi::bankFor(*song, file, plan.banksBeside);
        const std::int64_t lengthNs = song->info.lengthNs;
        // A song that marks no loop loops whole; one of no length cannot loop at all.
        const midi::LoopPoints loop = song->info.loop.value_or(midi::LoopPoints{0, lengthNs});
        const std::int64_t loops = loop.endNs > loop.startNs ? plan.loops : 0;
        // In 128 bits: the length of a great many loops must not overflow.
        const __int128 renderNs = __int128{lengthNs} + __int128{loops} * (loop.endNs - loop.startNs);
        if (renderNs > maxRenderNs) {
            const auto shown = static_cast<std::int64_t>(
                std::min<__int128>(renderNs, std::numeric_limits<std::int64_t>::max()));
            err << "tonvik: " << file << ": The song "
                << (loops > 0 ? "with " + std::to_string(loops) + (loops == 1 ? " loop" : " loops") : "")
                << (loops > 0 ? " would last " : "lasts ") << durationText(shown)
                << ", longer than the 24 hours --render takes\n";
            return 1;
        }
        const int rate = type.sampleRate;
        const auto framesAt = [rate](std::int64_t ns) {
            return static_cast<std::uint64_t>(ns / nsPerSecond * rate + ns % nsPerSecond * rate / nsPerSecond);
        };
        // Each pass through the loop adds its frames: the sequencer jumps back at the loop
        // end's frame to the loop start's.
        // In the file's frames: at another tempo the song takes its time divided by it.
        const auto tempoUnits = static_cast<std::uint64_t>(
            std::llround(plan.tempo.factor() * midi::Sequencer::tempoUnit));
        const auto atTempo = [tempoUnits](std::uint64_t frames) {
            return (frames * midi::Sequencer::tempoUnit + tempoUnits - 1) / tempoUnits;
        };
        // Rounded down, so that a block of this many never holds two jumps back.
        const std::uint64_t loopFrames = std::max<std::uint64_t>(
            (framesAt(loop.endNs) - framesAt(loop.startNs)) * midi::Sequencer::tempoUnit / tempoUnits, 1);
        const std::uint64_t songFrames = atTempo(framesAt(lengthNs) + static_cast<std::uint64_t>(loops)
                                                                          * (framesAt(loop.endNs) - framesAt(loop.startNs)));
        const double fadeFrames = plan.fadeSeconds * rate;
        const bool fading = fadeFrames > 0;
        const std::uint64_t lastFrame = songFrames + (fading ? 0 : std::uint64_t{maxTailSeconds} * rate);
        if (type.format == midi::SoundFormat::Wav)
            checkRoom(outFile, lastFrame * 4 + wavHeaderBytes);

        const midi::Lyrics lyrics = midi::readLyrics(*song);
        midi::Engine engine({{soundFont}, "", rate});
        applyHand(engine, plan);
        midi::Sequencer& sequencer = engine.sequencer();

        std::vector<float> left(blockFrames);
        std::vector<float> right(blockFrames);
        std::vector<float> interleaved(2 * blockFrames);
        // Quieter than half of a 16-bit step: what a 16-bit file would hold as silence.
        constexpr float inaudible = 0.5f / 32768;
        bool silent = false;
        auto renderBlock = [&](int frames) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            sequencer.process(frames, left.data(), right.data());
            silent = true;
            for (int i = 0; i < frames; ++i) {
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
                silent = silent && std::abs(left[i]) < inaudible && std::abs(right[i]) < inaudible;
            }
        };

        bool toldBankProblem = false;
        // One pass through the song, into the writer and the meter where there are.
        auto renderPass = [&](std::unique_ptr<midi::Song> passSong, midi::SoundFileWriter* writer,
                              ebur128_state* meter) {
            engine.load(std::move(passSong));
            if (!engine.songBankProblem().empty() && !toldBankProblem) {
                err << "tonvik: " << file << ": " << engine.songBankProblem() << "; it plays with "
                    << engine.soundFontPath() << "\n";
                toldBankProblem = true;
            }
            ProgressLine progress(err, showProgress, songFrames);
            std::uint64_t framesDone = 0;
            const auto keep = [&](std::uint64_t count) {
                if (count == 0)
                    return;
                if (writer)
                    writer->write(std::span(interleaved).first(2 * count));
                if (meter)
                    ebur128_add_frames_float(meter, interleaved.data(), count);
                framesDone += count;
            };
            // The fade: the amplitude falls in a straight line to nothing at the song's last
            // frame, where the file ends.
            auto writeBlock = [&](int frames) {
                const std::uint64_t at = framesDone;
                std::uint64_t count = static_cast<std::uint64_t>(frames);
                if (fading) {
                    count = at >= songFrames ? 0 : std::min(count, songFrames - at);
                    for (std::uint64_t i = 0; i < count; ++i) {
                        const auto framesLeft = static_cast<double>(songFrames - at - i);
                        if (framesLeft < fadeFrames) {
                            const auto gain = static_cast<float>(framesLeft / fadeFrames);
                            interleaved[2 * i] *= gain;
                            interleaved[2 * i + 1] *= gain;
                        }
                    }
                }
                keep(count);
            };

            const std::uint64_t loopsBefore = sequencer.loopCount();
            engine.setLooping(loops > 0);
            sequencer.play();
            while (sequencer.mode() == midi::SequencerMode::Playing
                   || sequencer.mode() == midi::SequencerMode::Seeking) {
                // While it loops, a block holds one jump back at the most, so that looping ends
                // right after the last one and the song plays on to its end.
                const int frames = sequencer.looping()
                                       ? static_cast<int>(std::min<std::uint64_t>(blockFrames, loopFrames))
                                       : blockFrames;
                renderBlock(frames);
                if (sequencer.looping()
                    && sequencer.loopCount() - loopsBefore >= static_cast<std::uint64_t>(loops))
                    engine.setLooping(false);
                writeBlock(frames);
                progress.update(framesDone);
                if (progressTo && writer)
                    progressTo(framesDone, songFrames);
            }
            // The release tail, which the block that ended the song has begun: on until every
            // voice has ended and the reverb has died away, and at most two seconds. A fade
            // has ended the sound already.
            while (!fading && framesDone < lastFrame) {
                const bool voicesEnded = engine.synth().activeVoices() == 0;
                renderBlock(blockFrames);
                if (voicesEnded && silent)
                    break;
                keep(std::min<std::uint64_t>(blockFrames, lastFrame - framesDone));
            }
            progress.update(songFrames, true);
        };

        // Normalised: a first pass measures the song's own loudness at the default level,
        // before the limiter (which would hide how loud it is), and the file is rendered with
        // the gain that brings it to the target, the limiter holding its peaks lower.
        double gainDb = plan.gainDb;
        if (plan.normalize) {
            engine.synth().setLimiting(false);
            const LoudnessMeter first = makeLoudnessMeter(rate);
            renderPass(std::make_unique<midi::Song>(*song), nullptr, first.get());
            const double loudness = loudnessOf(first.get()).first;
            if (std::isfinite(loudness))
                gainDb += normalLoudness - loudness;
            engine.setGainDb(gainDb);
            engine.synth().setCeilingDb(normalCeilingDb);
            engine.synth().setLimiting(true);
        }
        // Where the limiter takes much of a loud song's peaks, the file comes out softer than
        // the gain promised: it is rendered once more with the difference made up.
        for (int attempt = 1;; ++attempt) {
            const bool last = !plan.normalize || attempt == maxNormalAttempts;
            auto writer = std::make_unique<midi::SoundFileWriter>(outFile, type, lastFrame);
            writer->setTags(lyrics.title, lyrics.author);
            const LoudnessMeter meter = plan.normalize ? makeLoudnessMeter(rate) : nullptr;
            renderPass(last ? std::move(song) : std::make_unique<midi::Song>(*song), writer.get(), meter.get());
            const auto [loudness, peak] = plan.normalize ? loudnessOf(meter.get()) : std::pair{0.0, 0.0};
            if (!last && std::isfinite(loudness) && std::abs(loudness - normalLoudness) > normalTolerance) {
                gainDb += normalLoudness - loudness;
                engine.setGainDb(gainDb);
                continue;  // the writer removes what it wrote
            }
            writer->finish();
            if (plan.normalize && plan.report) {
                char line[128];
                std::snprintf(line, sizeof line, "loudness: %.1f LUFS, true peak %.1f dBTP, gain %+.1f dB\n",
                              loudness, peak, gainDb);
                *plan.report << line;
            }
            return 0;
        }
    } catch (const midi::MidiFileError& error) {
        err << "tonvik: " << file << ": " << error.what() << "\n";
    } catch (const std::exception& error) {
        err << "tonvik: " << error.what() << "\n";
    }
    return 1;
}
