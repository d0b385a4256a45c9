#include "player/commands.h"

#include "midi/engine.h"
#include "midi/wavwriter.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace {

constexpr int blockFrames = 4096;
constexpr int maxTailSeconds = 2;

} // namespace

// The song goes through the same engine as live playback; only the clock differs: this
// loop asks for the next block as soon as the last one is written.
int runRenderCommand(const std::string& wavFile, const std::string& file,
                     const std::string& soundFont, std::ostream& err)
{
    try {
        auto song = std::make_unique<midi::Song>(midi::readMidiFile(file));
        midi::Engine engine({soundFont, ""});
        engine.load(std::move(song));
        midi::Sequencer& sequencer = engine.sequencer();
        midi::WavWriter wav(wavFile, midi::Synth::sampleRate);

        std::vector<float> left(blockFrames);
        std::vector<float> right(blockFrames);
        std::vector<std::int16_t> pcm(2 * blockFrames);
        auto renderBlock = [&] {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            sequencer.process(blockFrames, left.data(), right.data());
            midi::toPcm16(left, right, pcm);
        };

        sequencer.play();
        while (sequencer.mode() == midi::SequencerMode::Playing
               || sequencer.mode() == midi::SequencerMode::Seeking) {
            renderBlock();
            wav.write(pcm);
        }
        // The release tail, which the block that ended the song has begun: on until every
        // voice has ended and the reverb has died away, and at most two seconds.
        const std::uint64_t lastFrame = static_cast<std::uint64_t>(sequencer.lengthFrames())
                                        + maxTailSeconds * midi::Synth::sampleRate;
        while (wav.framesWritten() < lastFrame) {
            const bool voicesEnded = engine.synth().activeVoices() == 0;
            renderBlock();
            if (voicesEnded && std::all_of(pcm.begin(), pcm.end(), [](auto s) { return s == 0; }))
                break;
            const auto frames = std::min<std::uint64_t>(blockFrames, lastFrame - wav.framesWritten());
            wav.write(std::span(pcm).first(2 * frames));
        }
        wav.finish();
        return 0;
    } catch (const midi::MidiFileError& error) {
        err << "tonvik: " << file << ": " << error.what() << "\n";
    } catch (const std::exception& error) {
        err << "tonvik: " << error.what() << "\n";
    }
    return 1;
}
