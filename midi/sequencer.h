#pragma once

#include "midi/song.h"
#include "midi/synthport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace midi {

// Modes numbered as the device control reports them.
enum class SequencerMode { NotReady = 0, Stopped = 1, Playing = 2, Seeking = 4, Paused = 5 };

// Plays a song into a synthesiser, clocked by the audio it renders: process() advances the
// song by exactly the frames it renders and hands each due event to the synth at its frame,
// so position = frames played and nothing drifts.
//
// Threads: process() runs on the audio thread (or the offline renderer's loop); everything
// else on the GUI thread. The GUI side takes m_lock for its short commands; process() only
// ever try-locks it and renders nothing (silence) for a buffer it could not take, so the
// audio thread never waits. A command therefore has taken full effect when it returns, on
// the synth too, whether or not audio is running. Mode and position are published through
// atomics and may be read from any thread.
class Sequencer {
public:
    Sequencer(SynthPort& synth, int sampleRate);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Stops and silences, puts the new song (or none) in place at position 0 and returns
    // the previous one, so that the caller frees it on its own thread.
    std::unique_ptr<const Song> setSong(std::unique_ptr<const Song> song);
    const Song* song() const { return m_song.get(); }

    // Plays from the current position, or from fromFrames. The synth is reset first and,
    // when not at the start, given the programs, controllers and pedals of the song before
    // that point. A song that stands at its end starts again from the beginning.
    // false: no song. Returns at once.
    bool play(std::optional<std::int64_t> fromFrames = std::nullopt);
    bool pause();   // playing only; silent (synth reset, no reverb tail) when it returns
    bool resume();  // paused only; continues from the frame where the pause stopped
    bool stop();    // silent when it returns; keeps the position
    bool seekToStart();

    SequencerMode mode() const { return static_cast<SequencerMode>(m_mode.load()); }
    std::int64_t positionFrames() const { return m_publishedFrames.load(); }
    std::int64_t lengthFrames() const { return m_lengthFrames.load(); }
    int sampleRate() const { return m_sampleRate; }
    std::int64_t framesOf(std::int64_t timeNs) const;
    std::int64_t msOf(std::int64_t frames) const;

    // Audio thread: renders frames into left and right (which the caller has zeroed),
    // playing the song's events due within them. Never allocates, blocks or throws.
    void process(int frames, float* left, float* right) noexcept;

    // When no song plays and no voice has sounded for this long, process() skips the synth
    // (whose reverb has faded by then), so an idle player costs next to nothing.
    static constexpr std::int64_t idleAfterSeconds = 3;
    // True while process() skips the synth, until the next play. Any thread.
    bool idle() const { return m_idle.load() && mode() != SequencerMode::Playing; }

private:
    void sendEvent(const Event& event);
    void jumpTo(std::int64_t frames);
    void silenceLocked();
    void setMode(SequencerMode mode) { m_mode.store(static_cast<int>(mode)); }

    SynthPort& m_synth;
    const int m_sampleRate;
    std::mutex m_lock;

    // Guarded by m_lock.
    std::unique_ptr<const Song> m_song;
    std::size_t m_nextEvent = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_quietFrames = 0;

    std::atomic<int> m_mode{static_cast<int>(SequencerMode::Stopped)};
    std::atomic<std::int64_t> m_publishedFrames{0};
    std::atomic<std::int64_t> m_lengthFrames{0};
    std::atomic<bool> m_idle{false};
};

} // namespace midi
