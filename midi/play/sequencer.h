#pragma once

#include "midi/synth/channelsetup.h"
#include "midi/synth/eventsink.h"
#include "midi/base/hand.h"
#include "midi/base/song.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace midi {

enum class SequencerMode { NotReady, Stopped, Playing, Seeking, Paused };

// Plays a song into an event sink, clocked by the frames it is asked to process: process()
// advances the song by exactly those frames and hands each due event to the sink at its
// frame (rendering up to it first, when a renderer makes the sound), so position = frames
// played and nothing drifts.
//
// Threads: process() runs on the clock's thread (the audio callback, JACK's process thread
// or the offline renderer's loop); the commands run on one other thread (the GUI). A command
// goes into a lock-free slot that process() applies at the start of its next block; the
// command returns once it has been applied, so that Stop and Pause are silent when they
// return. When no clock runs (setClockRunning(false), the start value), or the clock does
// not answer within a bounded wait, the command is applied on the calling thread instead,
// while process() keeps away from the song. process() never waits, allocates or logs, and
// sends a bounded number of events per block: a pile-up at one instant, or a long chase
// before a resume, spreads over the following blocks. A chase looks only at the events it
// sends, through an index of the song made when the song is put in place (on the command
// side): it skips the notes 64 at a time, and a bounded number of those skips per block, so
// no block of a chase costs more than a block of music, however dense the song. Mode and
// position are published through atomics and may be read from any thread.
class Sequencer {
public:
    // renderer may be null (a MIDI port makes no sound of its own).
    Sequencer(EventSink& sink, Renderer* renderer, int sampleRate);
    // Hands the song to another sink, or to the same one behind a new clock, at the same
    // place: the position is carried over to the new sample rate, a playing song is chased
    // anew on the sink (over the clock's first blocks) and plays on, a paused one stays
    // paused (the chase comes with the resume). The sink is told its receiver may be new.
    // Call only while no clock runs, from any one thread at a time.
    void setSink(EventSink& sink, Renderer* renderer, int sampleRate);
    // Hands the song to another synthesiser of the same rate while the clock runs, as a
    // command applied at the start of a block: the position and the mode stay, and a playing
    // song is chased anew on the new sink and plays on within that block. The old sink's
    // notes are released, and its renderer goes on sounding under the new one until its
    // voices have ended (fadeLimitMs at the most), so that the change is heard without a gap.
    // Without a clock answering it is applied here, and the old renderer is let go at once.
    void swapSink(EventSink& sink, Renderer* renderer);
    // The renderer that swapSink() replaced while the clock still renders it; null once the
    // clock has let go of it, after which its owner may free it. Any thread.
    const Renderer* fadingRenderer() const { return m_fadingPublished.load(); }
    static constexpr std::int64_t fadeLimitMs = 1500;
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Stops and silences, puts the new song (or none) in place at position 0 and returns
    // the previous one, so that the caller frees it on its own thread. Without a previous
    // song it does not wait for the clock: there is nothing to stop or silence. The song's
    // chase index is made here, on the calling thread (one bit an event).
    std::unique_ptr<const Song> setSong(std::unique_ptr<const Song> song);
    const Song* song() const { return m_song.get(); }

    // Plays from the current position, or from fromFrames (clamped to the song). The sink
    // is reset first and, when not at the start, given the programs, controllers, pedals,
    // pitch bend and SysEx of the song before that point (the chase). At the end of the
    // song it plays nothing more: rewinding is the caller's rule. false: no song.
    bool play(std::optional<std::int64_t> fromFrames = std::nullopt);
    bool pause();   // playing only; silent when it returns
    bool resume();  // paused only; continues from the frame where the pause stopped
    bool stop();    // silent when it returns; keeps the position
    bool seekToStart();
    // Moves to a frame: a playing song goes on from there (chased), a paused one stays
    // paused there, a stopped one does not move. false: no song, or stopped.
    bool seek(std::int64_t frames);
    // Moves by frames (back when negative) from where the song is heard when the command is
    // applied, not from where it stood when it was given: the time a command takes to reach
    // the clock is not lost. Clamped to the song; otherwise as seek(). A move by 0 leaves
    // everything as it was (no cut, no chase) and answers as a seek would.
    bool seekBy(std::int64_t frames);

    // The output that ran the clock has gone, and with it the sound it had taken and not yet
    // played (heldClockFrames, its last measure): a playing song goes back to where it was
    // heard and is chased anew there over the next clock's first blocks, so that what the
    // listener heard last is followed by what comes next. Call once the output's callbacks
    // are cut off, before another clock runs.
    void soundLost(std::int64_t heldClockFrames);

    SequencerMode mode() const { return m_mode.load(); }
    // Where the song stands as played into the output: the frames process() has rendered.
    std::int64_t positionFrames() const { return m_publishedFrames.load(); }
    // Where the song stands as heard: while it plays, positionFrames() less what the output
    // still holds of it (setHeldFrames), never before the place it last started from; else
    // positionFrames(). What the player shows and reports. Any thread.
    std::int64_t heardFrames() const;
    std::int64_t lengthFrames() const { return m_lengthFrames.load(); }
    int sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    std::int64_t framesOf(std::int64_t timeNs) const;
    std::int64_t msOf(std::int64_t frames) const;

    // Counts every change of mode and every end of a song; a watcher compares it with the
    // value it saw last. Any thread.
    std::uint64_t stateVersion() const { return m_stateVersion.load(); }
    // How many times a song has played to its end. Any thread.
    std::uint64_t endedCount() const { return m_endedCount.load(); }

    // Looping (Repeat Track): while on, a song that reaches the end of its loop (its loop
    // points, or the whole song when it has none) goes on from the loop's start within the
    // same block, with no gap. The notes that still sound get their note-offs and the pedals
    // come up at the jump; the controllers are reset and the song's settings before the loop
    // start are sent again, as a seek there would, without cutting the sound that rings on
    // (a GM, GS or XG reset among them is left out).
    // A loop from the song's start is also preceded by the sink's start-of-song reset, as a
    // play from the start is. The position then reads in song time, back at the loop start,
    // and the song never ends. A song moved past its loop's end plays to its own end and
    // then goes on from the loop start. Switched off, the song plays on to its end. Any
    // thread, at any time; a new song loops too.
    void setLooping(bool on) { m_looping.store(on); }
    bool looping() const { return m_looping.load(); }
    // How many times a song has jumped back to its loop start. Any thread.
    std::uint64_t loopCount() const { return m_loopCount.load(); }

    // The listener's own hand on the music. Each setter may be called from any thread at any
    // time; the clock takes the new value at the start of its next block. The values belong
    // to the sequencer, not to a song or a sink: they hold for every song and sink after.
    //
    // Tempo: a factor of the song's own tempo (see hand::Tempo). The song advances factor
    // song frames for each frame the clock plays: events come sooner or later, the renderer
    // renders the clock's real frames (nothing is resampled), and positions, lengths and
    // seeks stay in the song's own frames. A change takes effect at once, where the song is.
    void setTempo(hand::Tempo tempo);
    double tempo() const { return static_cast<double>(m_tempoWanted.load()) / tempoUnit; }
    // Transpose: semitones (see hand::Transpose), added to every note's key but on drum
    // channels (channel 10, a GS rhythm part, an XG drum bank: see ChannelSetup). A note
    // moved out of 0..127 is left out; a note-off goes to the key its note-on went to. A
    // change ends the notes that sound on the channels it moves first, so none hangs.
    void setTranspose(hand::Transpose transpose);
    int transpose() const { return m_transposeWanted.load(); }
    // Mute and solo, channels 0..15. A muted channel, or one that is not soloed while any
    // is, plays no new notes, and its sounding notes end at once (note-offs); its other
    // messages still go, so that it plays right when it is heard again.
    void setChannelMuted(int channel, bool muted);
    void setChannelSolo(int channel, bool solo);
    bool channelMuted(int channel) const { return hand::has(m_mutedWanted.load(), channel); }
    bool channelSolo(int channel) const { return hand::has(m_soloWanted.load(), channel); }
    // The listener's volume, for a sink without a renderer (a MIDI port, which makes no
    // sound here): the song's channel volumes (controller 7) go out scaled by it, as do the
    // power-on ones after a reset; a change sends every channel's scaled volume as the
    // player's own messages, and at 1 the song's own values. (Controller 7 sets amplitude by
    // its square: the sound falls by volume squared, as the synthesiser's does.) A sink with
    // a renderer is left alone: its renderer applies the volume itself.
    void setVolume(hand::Volume volume);
    hand::Volume volume() const { return m_volumeWanted.load(); }
    // What each channel plays, as the songs' messages have set it (bank select, program
    // change, GM/GS/XG resets, GS rhythm parts). Any thread.
    ChannelSetup::Channel channelProgram(int channel) const;
    // How loud the channel sounds now, 0..1: its last note-on's velocity while its notes
    // sound, falling back to nothing over levelFallSeconds once the last has ended; 0 while
    // the song does not play. Any thread.
    float channelLevel(int channel) const;
    static constexpr double levelFallSeconds = 0.8;
    static constexpr std::int64_t tempoUnit = 10000;  // tempo factors in 1/10000

    // Whether a clock calls process(): commands then wait for it to apply them. Set by the
    // output that drives the sequencer, or by a watchdog that found it silent.
    void setClockRunning(bool running)
    {
        if (!running)
            m_heldFrames.store(0, std::memory_order_relaxed);
        m_clockRunning.store(running);
    }
    bool clockRunning() const { return m_clockRunning.load(); }
    // A file descriptor (an eventfd) that turns readable whenever a command waits for the
    // running clock: an output that sleeps while the sequencer is idle polls it, and wakes
    // to play the command out. It stays open as long as the sequencer; whoever reads it
    // empties it.
    int wakeFd() const { return m_wakeFd; }
    // Counts the commands that broke the sound off where it stood (a new song, play from a
    // place, pause, resume, stop, a seek), at the start of the block that applied them. An
    // output that queues sound ahead of the listener compares it around a block: when it
    // changed, what it queued before is stale and may be replaced by that block at once.
    // Whether a command waits for the clock tells it when to look. Any thread.
    std::uint64_t cutCount() const { return m_cutCount.load(std::memory_order_acquire); }
    bool commandWaiting() const
    {
        return m_applied.load(std::memory_order_acquire) < m_queued.load(std::memory_order_acquire);
    }

    // What the output that runs the clock has taken from process() and not yet played to the
    // listener, in clock frames: the sound a server queues ahead. Only an output that throws
    // what it holds away when a command breaks the sound off (cutCount) sets it, on the
    // clock's thread before each block: Pause and Stop then halt the song where the sound
    // stopped, not where rendering had got to, and heardFrames() reports what is heard. Other
    // outputs leave it at 0. Reset when the clock stops or the sink changes. measuredAtNs:
    // when the output measured it (the steady clock, in ns), so that heardFrames() counts
    // down what the server plays until the next measure, for one block at the most (a server
    // that stalls moves the position on by no more); 0: the amount stands as it is.
    void setHeldFrames(std::int64_t clockFrames, std::int64_t measuredAtNs = 0) noexcept
    {
        clockFrames = std::max<std::int64_t>(clockFrames, 0);
        m_heldFrames.store(clockFrames, std::memory_order_relaxed);
        m_heldUntilNs.store(measuredAtNs > 0 ? measuredAtNs + clockFrames * 1'000'000'000 / sampleRate() : 0,
                            std::memory_order_relaxed);
    }
    std::int64_t heldFrames() const { return m_heldFrames.load(std::memory_order_relaxed); }

    // The clock: processes frames into left and right (which the caller has zeroed),
    // applying pending commands first. Never allocates, blocks or throws.
    void process(int frames, float* left, float* right) noexcept;

    // Events sent in one block at the most, per frame of the block (and at least
    // minEventsPerBlock).
    static constexpr int eventsPerFrame = 2;
    static constexpr int minEventsPerBlock = 256;
    // Words of the chase index (64 events each) a chase skips in one block at the most, when
    // none of their events is to be sent: a million notes, a few microseconds of work.
    static constexpr int chaseWordsPerBlock = 16384;
    // The most steps a chase has taken in one block of the clock: events looked at and words
    // of the index skipped. At most a block's events plus chaseWordsPerBlock. Any thread.
    std::uint64_t mostChaseSteps() const { return m_mostChaseSteps.load(std::memory_order_relaxed); }

    // Note-ons are rationed like tokens in a bucket: a chord of up to noteOnBurst notes
    // passes at once, and beyond that noteOnsPerSecond go through; note-ons past that are
    // dropped (their note-offs still go). The synthesiser sounds 256 voices at the most, so
    // songs of a million notes a minute cost what its polyphony costs, not what the note
    // rate would, and no music with hands or orchestras comes near the limit.
    static constexpr std::int64_t noteOnBurst = 256;
    static constexpr std::int64_t noteOnsPerSecond = 2048;
    // Note-ons dropped so far. Any thread.
    std::uint64_t droppedNoteOns() const { return m_droppedNoteOns.load(); }

    // When no song plays and no voice has sounded for this long, process() skips the
    // renderer (whose reverb has faded by then), so an idle player costs next to nothing.
    static constexpr std::int64_t idleAfterSeconds = 3;
    // True while process() skips the renderer and no command waits. Any thread.
    bool idle() const;

    // For a thread that has nothing to do while the sequencer is idle (a watchdog, a held
    // audio callback): take commandSignal(), look at the state, then waitForCommand() with
    // what was taken sleeps until the next command, a wake() or the timeout, and returns at
    // once when one came in between. Takes no lock, so the audio callback may wait here.
    // Any thread.
    std::uint32_t commandSignal() const { return m_commandSignal.load(); }
    void waitForCommand(std::uint32_t seen, std::chrono::nanoseconds timeout) const noexcept;
    void wake() noexcept;

private:
    enum class CommandKind { SetSong, Play, Pause, Resume, Stop, SeekToStart, Seek, SwapSink };
    struct Command {
        CommandKind kind = CommandKind::Stop;
        const Song* song = nullptr;
        std::int64_t frames = -1;  // -1: the current position
        bool songOpensWithReset = false;
        const std::uint64_t* chaseIndex = nullptr;
        EventSink* sink = nullptr;  // SwapSink's
        Renderer* renderer = nullptr;
        bool relative = false;  // Seek's frames: from where the song is heard
    };

    bool command(const Command& command);
    void processHeld(int frames, float* left, float* right) noexcept;
    void applyPending(int& budget) noexcept;
    bool apply(const Command& command, int& budget, bool& cuts) noexcept;
    void placeSong(const Song* song, bool opensWithReset, const std::uint64_t* chaseIndex) noexcept;
    void placeLoop() noexcept;
    bool jumpToLoopStart(int frameOffset, int& budget) noexcept;
    void playEvent(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset, bool own) noexcept;
    int keyFor(int channel, int key) const noexcept;
    void afterReset(int frameOffset) noexcept;
    void publishPrograms(std::uint32_t channels) noexcept;
    void sendChannelVolumes(int frameOffset) noexcept;
    void endNotes(int channel, int frameOffset) noexcept;
    void forgetNotes() noexcept;
    void applyHand(int frameOffset) noexcept;
    std::int64_t clockFramesFor(std::int64_t songFrames) const noexcept;
    void advance(int clockFrames) noexcept;
    bool scalesVolume() const noexcept { return m_renderer == nullptr && m_volumeNow != 1.0; }
    void beginChase(std::int64_t frames, SequencerMode then, int& budget) noexcept;
    void aimChase(std::int64_t frames) noexcept;
    bool continueChase(int& budget) noexcept;
    bool halt(SequencerMode mode) noexcept;
    std::int64_t heldSongFrames() const noexcept;
    std::int64_t heardNow() const noexcept;
    std::int64_t stillHeld(std::int64_t held) const noexcept;
    void sendEvent(const Event& event, int frameOffset) noexcept;
    void render(int frames, float* left, float* right) noexcept;
    void renderFading(int frames, float* left, float* right) noexcept;
    void swapSinkHeld(const Command& command, int& budget) noexcept;
    void setMode(SequencerMode mode) noexcept;
    bool takeNoteToken(const Event& event) noexcept;

    // Changed by setSink(), while no clock runs, and by a swap, by whoever holds m_busy. The
    // renderer is also read by a block that finds m_busy held, which plays the sound on
    // meanwhile: it says so in m_renderingAside, for a swap to wait until it is done.
    EventSink* m_sink;
    std::atomic<Renderer*> m_renderer;
    std::atomic<bool> m_renderingAside{false};
    std::atomic<int> m_sampleRate;
    int m_wakeFd = -1;

    // Owned on the command side; the clock side only reads the song through m_playing, and
    // the index through m_playingIndex.
    std::unique_ptr<const Song> m_song;
    std::vector<std::uint64_t> m_chaseIndex;

    // The command slot. The command side writes m_slot, then raises m_queued; whoever holds
    // m_busy (the clock, or the command side when no clock answers) applies it, stores
    // m_result and raises m_applied to match. One command at a time: each waits for its own.
    Command m_slot;
    std::atomic<bool> m_result{false};
    std::atomic<std::uint64_t> m_queued{0};
    std::atomic<std::uint64_t> m_applied{0};
    // Raised with every command; the word the sleepers of waitForCommand() wait on.
    std::atomic<std::uint32_t> m_commandSignal{0};
    std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    std::atomic<bool> m_clockRunning{false};
    bool m_applyingAside = false;  // the command side applies the command, no clock answering

    // The song's state; touched only by whoever holds m_busy.
    const Song* m_playing = nullptr;
    // Bit i of word i / 64 is set when the chase sends event i (anything but a note).
    const std::uint64_t* m_playingIndex = nullptr;
    bool m_playingOpensWithReset = false;
    std::size_t m_nextEvent = 0;
    std::int64_t m_frames = 0;
    std::int64_t m_quietFrames = 0;
    std::int64_t m_chaseFrames = -1;  // >= 0 while a chase to that frame is being sent
    std::size_t m_chaseEnd = 0;       // the first event at or after m_chaseFrames
    // Index words the chase may still skip in this block, and the steps it took in it.
    std::int64_t m_chaseWordsLeft = 0;
    std::uint64_t m_chaseSteps = 0;
    // The note-on bucket, in 1/sampleRate of a note-on: a frame played adds
    // noteOnsPerSecond, a note-on takes sampleRate.
    std::int64_t m_noteTokens = 0;
    SequencerMode m_afterChase = SequencerMode::Playing;
    int m_chaseOffset = 0;  // the frame in the block where the chase goes out
    bool m_chaseKeepsSound = false;  // a loop's chase: the song's resets are left out
    // The loop in frames, and the first event that is not part of it (the song's event
    // count when the loop runs to the song's end).
    std::int64_t m_loopStartFrames = 0;
    std::int64_t m_loopEndFrames = 0;
    std::size_t m_loopEndEvent = 0;
    // The notes sent on and not yet off, by channel and the key they went out on; and for
    // each key of the song, the key its sounding note went out on (-1: none).
    std::array<std::bitset<128>, 16> m_sounding;
    // The renderer a swap replaced, rendered under the new one while its voices end.
    Renderer* m_fading = nullptr;
    std::int64_t m_fadingFrames = 0;
    std::atomic<const Renderer*> m_fadingPublished{nullptr};
    std::array<std::array<std::int8_t, 128>, 16> m_sentKey{};
    // The listener's hand as the clock applies it: the tempo in 1/tempoUnit, the song frames
    // in tempoUnits played beyond m_frames, the transposition, the channels kept silent.
    std::int64_t m_tempoNow = tempoUnit;
    std::int64_t m_tempoRemainder = 0;
    int m_transposeNow = 0;
    std::uint32_t m_silencedNow = 0;
    double m_volumeNow = 1.0;
    // What the channels play, and their volume (controller 7) as the song set it.
    ChannelSetup m_setup;
    std::array<std::uint8_t, 16> m_songVolume{};

    std::atomic<std::int64_t> m_tempoWanted{tempoUnit};
    std::atomic<int> m_transposeWanted{0};
    std::atomic<hand::Channels> m_mutedWanted{0};
    std::atomic<hand::Channels> m_soloWanted{0};
    std::atomic<hand::Volume> m_volumeWanted{};
    // Frames the clock has processed, and per channel its last note-on: the clock frame it
    // came at, shifted left by 8, levelHeld while its notes sound, and its velocity. For the meters.
    std::atomic<std::int64_t> m_clockFrames{0};
    std::array<std::atomic<std::int64_t>, 16> m_noteStamps{};
    // The meters' bit for a channel whose notes still sound.
    static constexpr std::int64_t levelHeld = 0x80;
    void publishLevel(std::size_t channel, int velocity, bool held, int frameOffset) noexcept;
    void levelFalls(std::size_t channel, int frameOffset) noexcept;
    // Per channel: drums << 16 | bank << 8 | program.
    std::array<std::atomic<std::uint32_t>, 16> m_programs{};

    std::atomic<SequencerMode> m_mode{SequencerMode::Stopped};
    std::atomic<std::int64_t> m_publishedFrames{0};
    // The frame the song last started playing from (a play, a seek, a resume, a loop's start):
    // what is heard is never before it.
    std::atomic<std::int64_t> m_startedFrames{0};
    std::atomic<std::int64_t> m_heldFrames{0};
    // When what the output held will all have been played, by the steady clock (ns); 0: not
    // known. And the frames of the clock's last block.
    std::atomic<std::int64_t> m_heldUntilNs{0};
    std::atomic<int> m_lastBlockFrames{0};
    std::atomic<std::int64_t> m_lengthFrames{0};
    std::atomic<std::uint64_t> m_stateVersion{0};
    std::atomic<std::uint64_t> m_endedCount{0};
    std::atomic<std::uint64_t> m_cutCount{0};
    std::atomic<bool> m_idle{false};
    std::atomic<std::uint64_t> m_droppedNoteOns{0};
    std::atomic<bool> m_looping{false};
    std::atomic<std::uint64_t> m_loopCount{0};
    std::atomic<std::uint64_t> m_mostChaseSteps{0};
};

} // namespace midi
