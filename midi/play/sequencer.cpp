#include "midi/play/sequencer.h"

#include "midi/base/midibytes.h"
#include "midi/base/midireset.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <sys/eventfd.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace midi {

namespace {

// How long a command waits for a running clock to apply it before applying it itself: many
// periods of any output, and short enough that a clock that died leaves the window usable.
constexpr auto clockAnswerWait = std::chrono::milliseconds(500);

// What a jump back to the loop start sends beside the note-offs and the chase, counted
// against a block's events: both pedals up, All Notes Off and Reset All Controllers on every
// channel.
constexpr int loopJumpEvents = 4 * channelCount;

// A channel's volume (controller 7) after a reset.
constexpr std::uint8_t defaultChannelVolume = 100;

// The chase's index of a song: one bit an event, set for the events a chase sends (all but
// the notes). A chase skips 64 notes a word; the index takes under 1 % of the memory of the
// events themselves.
std::vector<std::uint64_t> chaseIndexOf(const Song& song)
{
    std::vector<std::uint64_t> words((song.events.size() + 63) / 64);
    for (std::size_t i = 0; i < song.events.size(); ++i)
        if (!isNote(song.events[i].status))
            words[i / 64] |= std::uint64_t{1} << (i % 64);
    return words;
}

} // namespace

Sequencer::Sequencer(EventSink& sink, Renderer* renderer, int sampleRate)
    : m_sink(&sink), m_renderer(renderer), m_sampleRate(sampleRate),
      m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    forgetNotes();
    m_songVolume.fill(defaultChannelVolume);
    publishPrograms(ChannelSetup::allChannels);
}

void Sequencer::setSink(EventSink& sink, Renderer* renderer, int sampleRate)
{
    while (m_busy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    const std::int64_t oldRate = m_sampleRate.load();
    if (m_chaseFrames >= 0) {
        m_frames = m_chaseFrames;
        m_chaseFrames = -1;
    }
    m_frames = rescale(m_frames, oldRate, sampleRate);
    m_sink = &sink;
    m_sink->receiverChanged();
    m_renderer.store(renderer);
    // Whatever a swap left fading goes with the clock that rendered it.
    m_fading = nullptr;
    m_fadingPublished.store(nullptr);
    m_sampleRate.store(sampleRate);
    m_heldFrames.store(0, std::memory_order_relaxed);
    m_quietFrames = 0;
    m_idle.store(false);
    forgetNotes();
    if (m_playing) {
        m_lengthFrames.store(framesOf(std::max<std::int64_t>(m_playing->info.lengthNs, 0)));
        m_frames = std::min(m_frames, m_lengthFrames.load());
    }
    placeLoop();
    m_publishedFrames.store(m_frames);
    const SequencerMode now = mode();
    if (m_playing && (now == SequencerMode::Playing || now == SequencerMode::Seeking)) {
        int budget = 0;  // the chase goes out in the new clock's blocks
        m_chaseWordsLeft = 0;
        beginChase(m_frames, SequencerMode::Playing, budget);
    }
    m_busy.clear(std::memory_order_release);
}

Sequencer::~Sequencer()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void Sequencer::swapSink(EventSink& sink, Renderer* renderer)
{
    Command swap{CommandKind::SwapSink};
    swap.sink = &sink;
    swap.renderer = renderer;
    command(swap);
}

std::int64_t Sequencer::framesOf(std::int64_t timeNs) const
{
    return framesOfNs(timeNs, sampleRate());
}

std::int64_t Sequencer::msOf(std::int64_t frames) const
{
    return rescale(frames, sampleRate(), 1000);
}

bool Sequencer::idle() const
{
    const SequencerMode now = mode();
    return m_idle.load() && now != SequencerMode::Playing && now != SequencerMode::Seeking
           && m_applied.load() == m_queued.load();
}

std::unique_ptr<const Song> Sequencer::setSong(std::unique_ptr<const Song> song)
{
    if (!m_song) {
        // No song in place: the clock holds none and stands stopped at 0, and the sink was
        // silenced when the last song left and has been sent nothing since. Taking nothing
        // away changes nothing, and a new song is put in place here; neither waits for the
        // clock (a period each, which a start with a file pays several times over).
        if (song) {
            m_chaseIndex = chaseIndexOf(*song);
            while (m_busy.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
            placeSong(song.get(), opensWithReset(*song), m_chaseIndex.data());
            m_busy.clear(std::memory_order_release);
        }
        m_song = std::move(song);
        return nullptr;
    }
    std::vector<std::uint64_t> index = song ? chaseIndexOf(*song) : std::vector<std::uint64_t>();
    command({CommandKind::SetSong, song.get(), -1, song && opensWithReset(*song), index.data()});
    // Applied: the clock has let go of the old song and its index, which go back to be freed
    // here.
    m_song.swap(song);
    m_chaseIndex.swap(index);
    return song;
}

bool Sequencer::play(std::optional<std::int64_t> fromFrames)
{
    return command({CommandKind::Play, nullptr, fromFrames ? std::max<std::int64_t>(*fromFrames, 0) : -1});
}

bool Sequencer::pause()
{
    return command({CommandKind::Pause, nullptr, -1});
}

bool Sequencer::resume()
{
    return command({CommandKind::Resume, nullptr, -1});
}

bool Sequencer::stop()
{
    return command({CommandKind::Stop, nullptr, -1});
}

bool Sequencer::seekToStart()
{
    return command({CommandKind::SeekToStart, nullptr, -1});
}

bool Sequencer::seek(std::int64_t frames)
{
    return command({CommandKind::Seek, nullptr, std::max<std::int64_t>(frames, 0)});
}

bool Sequencer::seekBy(std::int64_t frames)
{
    // Far beyond any song, and far from overflowing once added to a position.
    constexpr std::int64_t farthest = std::int64_t{1} << 60;
    Command seek{CommandKind::Seek, nullptr, std::clamp(frames, -farthest, farthest)};
    seek.relative = true;
    return command(seek);
}

void Sequencer::soundLost(std::int64_t heldClockFrames)
{
    while (m_busy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    // Back to where the position showed it heard, so that the position never goes back.
    m_heldFrames.store(stillHeld(std::max<std::int64_t>(heldClockFrames, 0)), std::memory_order_relaxed);
    if (m_playing && mode() == SequencerMode::Playing && m_chaseFrames < 0) {
        const std::int64_t heard = heardNow();
        if (heard < m_frames) {
            int budget = 0;  // the chase goes out in the next clock's blocks
            m_chaseWordsLeft = 0;
            beginChase(heard, SequencerMode::Playing, budget);
        }
    }
    m_heldFrames.store(0, std::memory_order_relaxed);
    m_busy.clear(std::memory_order_release);
}

bool Sequencer::command(const Command& command)
{
    // The previous command has been applied, so nobody reads the slot now.
    m_slot = command;
    const std::uint64_t number = m_queued.load(std::memory_order_relaxed) + 1;
    m_queued.store(number, std::memory_order_release);
    wake();

    if (m_clockRunning.load()) {
        if (m_wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        }
        const auto deadline = std::chrono::steady_clock::now() + clockAnswerWait;
        while (m_applied.load(std::memory_order_acquire) < number
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    if (m_applied.load(std::memory_order_acquire) < number) {
        // No clock answers: apply it here. process() holds m_busy only for one block.
        while (m_busy.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
        int budget = std::numeric_limits<int>::max();
        m_chaseWordsLeft = std::numeric_limits<std::int64_t>::max();
        m_applyingAside = true;
        applyPending(budget);
        m_applyingAside = false;
        m_busy.clear(std::memory_order_release);
        // A block that found m_busy held may still be rendering the renderer a swap has just
        // replaced, which its owner frees once this returns.
        if (command.kind == CommandKind::SwapSink)
            while (m_renderingAside.load())
                std::this_thread::yield();
    }
    return m_result.load();
}

// A futex on the signal word: a sleeper costs no wake-ups of its own, and a command costs
// one system call.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void Sequencer::waitForCommand(std::uint32_t seen, std::chrono::nanoseconds timeout) const noexcept
{
    const auto ns = std::max<std::int64_t>(timeout.count(), 0);
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&m_commandSignal), FUTEX_WAIT_PRIVATE, seen, &wait,
              nullptr, 0);
}

void Sequencer::wake() noexcept
{
    m_commandSignal.fetch_add(1);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_commandSignal), FUTEX_WAKE_PRIVATE,
              std::numeric_limits<int>::max(), nullptr, nullptr, 0);
}

void Sequencer::applyPending(int& budget) noexcept
{
    const std::uint64_t queued = m_queued.load(std::memory_order_acquire);
    if (m_applied.load(std::memory_order_relaxed) == queued)
        return;
    bool cuts = true;
    const bool applied = apply(m_slot, budget, cuts);
    if (applied && cuts)
        m_cutCount.fetch_add(1, std::memory_order_release);
    m_result.store(applied);
    m_applied.store(queued, std::memory_order_release);
}

// cuts: false when the command, although accepted, leaves the sound as it was.
bool Sequencer::apply(const Command& command, int& budget, bool& cuts) noexcept
{
    const SequencerMode now = mode();
    const bool moving = now == SequencerMode::Playing || now == SequencerMode::Seeking;
    switch (command.kind) {
    case CommandKind::SetSong:
        m_sink->silence(0);
        afterReset(0);
        placeSong(command.song, command.songOpensWithReset, command.chaseIndex);
        return true;
    case CommandKind::Play:
        if (!m_playing)
            return false;
        if (command.frames < 0 && moving) {
            // Already playing from where it is: nothing changes, not even what is queued.
            cuts = false;
            return true;
        }
        m_quietFrames = 0;
        beginChase(command.frames < 0 ? m_frames : std::min(command.frames, m_lengthFrames.load()),
                   SequencerMode::Playing, budget);
        return true;
    case CommandKind::Pause:
        return moving && halt(SequencerMode::Paused);
    case CommandKind::Resume:
        if (now != SequencerMode::Paused)
            return false;
        m_quietFrames = 0;
        beginChase(m_frames, SequencerMode::Playing, budget);
        return true;
    case CommandKind::Stop:
        return halt(SequencerMode::Stopped);
    case CommandKind::SeekToStart:
        if (!m_playing)
            return false;
        halt(SequencerMode::Stopped);
        m_nextEvent = 0;
        m_frames = 0;
        m_startedFrames.store(0);
        m_publishedFrames.store(0);
        return true;
    case CommandKind::SwapSink:
        // A swap keeps the sound going: the old synthesiser fades under the new one.
        cuts = false;
        swapSinkHeld(command, budget);
        return true;
    case CommandKind::Seek: {
        if (!m_playing || !(moving || now == SequencerMode::Paused))
            return false;
        std::int64_t target = command.frames;
        if (command.relative) {
            if (command.frames == 0) {
                // Nowhere to go: the sound plays on untouched, queued and all.
                cuts = false;
                return true;
            }
            target = std::max<std::int64_t>(heardNow() + command.frames, 0);
        }
        target = std::min(target, m_lengthFrames.load());
        if (moving) {
            beginChase(target, SequencerMode::Playing, budget);
        } else {
            // Paused: the chase runs when it resumes.
            m_frames = target;
            m_startedFrames.store(m_frames);
            m_publishedFrames.store(m_frames);
        }
        return true;
    }
    }
    return false;
}

// The old sink's notes end with their own release while its renderer, kept fading, sounds on
// under the new sink's, which takes the song from the same place: a playing song is chased
// on it, a paused one is chased when it resumes.
void Sequencer::swapSinkHeld(const Command& command, int& budget) noexcept
{
    const SequencerMode now = mode();
    const bool moving = now == SequencerMode::Playing || now == SequencerMode::Seeking;
    if (m_chaseFrames >= 0) {
        m_frames = m_chaseFrames;
        m_chaseFrames = -1;
    }
    m_sink->releaseAll(0);
    Renderer* old = m_renderer.load();
    // Without a clock nothing would render it: it is let go at once.
    m_fading = m_applyingAside || old == command.renderer ? nullptr : old;
    m_fadingFrames = 0;
    m_fadingPublished.store(m_fading);
    m_sink = command.sink;
    m_sink->receiverChanged();
    m_renderer.store(command.renderer);
    for (std::size_t channel = 0; channel < m_sounding.size(); ++channel) {
        m_sounding[channel].reset();
        levelFalls(channel, 0);
    }
    m_quietFrames = 0;
    m_idle.store(false);
    if (m_playing && moving)
        beginChase(m_frames, SequencerMode::Playing, budget);
}

void Sequencer::placeSong(const Song* song, bool opensWithReset, const std::uint64_t* chaseIndex) noexcept
{
    m_playing = song;
    m_playingIndex = chaseIndex;
    m_playingOpensWithReset = opensWithReset;
    m_nextEvent = 0;
    m_frames = 0;
    m_tempoRemainder = 0;
    m_chaseFrames = -1;
    m_lengthFrames.store(m_playing ? framesOf(std::max<std::int64_t>(m_playing->info.lengthNs, 0)) : 0);
    placeLoop();
    m_startedFrames.store(0);
    m_publishedFrames.store(0);
    setMode(SequencerMode::Stopped);
}

void Sequencer::placeLoop() noexcept
{
    m_loopStartFrames = 0;
    m_loopEndFrames = m_lengthFrames.load();
    m_loopEndEvent = m_playing ? m_playing->events.size() : 0;
    if (!m_playing || !m_playing->info.loop)
        return;
    const std::int64_t lengthNs = std::max<std::int64_t>(m_playing->info.lengthNs, 0);
    const std::int64_t startNs = std::clamp<std::int64_t>(m_playing->info.loop->startNs, 0, lengthNs);
    const std::int64_t endNs = std::clamp<std::int64_t>(m_playing->info.loop->endNs, 0, lengthNs);
    m_loopStartFrames = framesOf(startNs);
    m_loopEndFrames = framesOf(endNs);
    if (endNs < lengthNs) {
        // The events at the loop's end and after it belong to the rest of the song.
        const auto& events = m_playing->events;
        m_loopEndEvent = static_cast<std::size_t>(
            std::lower_bound(events.begin(), events.end(), endNs,
                             [](const Event& event, std::int64_t timeNs) { return event.timeNs < timeNs; })
            - events.begin());
    }
}

// The end of the loop: every note that still sounds gets its note-off and the pedals come
// up, so that nothing hangs across the jump and what rings on ends with its own release.
// The controllers are reset, and the settings of the song before the loop start are sent
// again by a chase, as a seek there would send them, but without silencing the sink. A loop
// from the start of the song gets the reset the sink sends before a song, as a play from the
// start does. false: this block has no room left for the jump, which waits for the next one.
bool Sequencer::jumpToLoopStart(int frameOffset, int& budget) noexcept
{
    if (budget < loopJumpEvents)
        return false;
    budget -= loopJumpEvents;
    for (int channel = 0; channel < channelCount; ++channel) {
        auto& keys = m_sounding[static_cast<std::size_t>(channel)];
        budget -= static_cast<int>(keys.count());
        endNotes(channel, frameOffset);
    }
    m_sink->releaseAll(frameOffset);
    for (int channel = 0; channel < channelCount; ++channel)
        m_sink->sendOwn({0, 0, 0, withChannel(status::ControlChange, channel), cc::ResetAllControllers, 0}, {},
                        frameOffset);
    if (m_loopStartFrames == 0 && !m_playingOpensWithReset) {
        m_sink->startOfSong(frameOffset);
        afterReset(frameOffset);
    }
    m_loopCount.fetch_add(1);

    m_frames = m_loopStartFrames;
    m_startedFrames.store(m_frames);
    m_tempoRemainder = 0;
    aimChase(m_loopStartFrames);
    m_chaseOffset = frameOffset;
    m_chaseKeepsSound = true;
    m_afterChase = SequencerMode::Playing;
    if (!continueChase(budget)) {
        // A long chase goes on over the next blocks, at their start, while the song stands
        // still.
        m_chaseOffset = 0;
        setMode(SequencerMode::Seeking);
    }
    return true;
}

// Every note off at once, and a reset, which also empties reverb and chorus: their tail would
// otherwise ring on for half a second after Stop. A playing song halts where it is heard:
// what the output still held of it is thrown away with the cut, so a resume plays it again.
bool Sequencer::halt(SequencerMode mode) noexcept
{
    if (m_chaseFrames >= 0) {
        m_frames = m_chaseFrames;
        m_chaseFrames = -1;
    } else if (this->mode() == SequencerMode::Playing) {
        m_frames = heardNow();
        m_tempoRemainder = 0;
    }
    m_startedFrames.store(m_frames);
    m_sink->silence(0);
    // What the channels play stays on show while the song stands; a resume chases it anew.
    m_songVolume.fill(defaultChannelVolume);
    if (scalesVolume())
        sendChannelVolumes(0);
    forgetNotes();
    m_publishedFrames.store(m_frames);
    setMode(mode);
    return true;
}

// What the output holds, in the song's frames at the current tempo.
std::int64_t Sequencer::heldSongFrames() const noexcept
{
    return m_heldFrames.load(std::memory_order_relaxed) * m_tempoWanted.load(std::memory_order_relaxed) / tempoUnit;
}

// Where the song is heard, at the start of a block, for whoever holds m_busy: where a chase
// goes (nothing after it has been heard), where a playing song has been played to less what
// the output holds (never before where it last started), or where it stands.
std::int64_t Sequencer::heardNow() const noexcept
{
    if (m_chaseFrames >= 0)
        return m_chaseFrames;
    if (mode() == SequencerMode::Playing)
        return std::max(m_startedFrames.load(std::memory_order_relaxed), m_frames - heldSongFrames());
    return m_frames;
}

std::int64_t Sequencer::heardFrames() const
{
    const std::int64_t published = m_publishedFrames.load();
    if (mode() != SequencerMode::Playing)
        return published;
    const std::int64_t held = stillHeld(m_heldFrames.load(std::memory_order_relaxed));
    const std::int64_t heldSong = held * m_tempoWanted.load(std::memory_order_relaxed) / tempoUnit;
    return std::max(std::min(m_startedFrames.load(), published), published - heldSong);
}

// What the output held at its last measure, less what the server has played since: counted
// down by the steady clock, by one block at the most.
std::int64_t Sequencer::stillHeld(std::int64_t held) const noexcept
{
    const std::int64_t until = m_heldUntilNs.load(std::memory_order_relaxed);
    if (until <= 0 || held <= 0)
        return held;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::int64_t left = std::max<std::int64_t>(until - now, 0) * sampleRate() / 1'000'000'000;
    return std::min(held, std::max(left, held - m_lastBlockFrames.load(std::memory_order_relaxed)));
}

// Puts the song at a frame: the sink is silenced and reset, then given every event before
// that frame except the notes, so that programs, controllers, pedals, pitch bend and SysEx
// settings are what they would have been had the song played up to there. The song stands
// still while the chase is sent (mode Seeking), over several blocks when it is long.
void Sequencer::beginChase(std::int64_t frames, SequencerMode then, int& budget) noexcept
{
    m_sink->silence(0);
    forgetNotes();
    if (frames == 0 && !m_playingOpensWithReset)
        m_sink->startOfSong(0);
    afterReset(0);
    m_frames = frames;
    m_startedFrames.store(frames);
    m_tempoRemainder = 0;
    aimChase(frames);
    m_chaseOffset = 0;
    m_chaseKeepsSound = false;
    m_afterChase = then;
    m_noteTokens = noteOnBurst * sampleRate();
    m_publishedFrames.store(frames);
    setMode(SequencerMode::Seeking);
    continueChase(budget);
}

// The chase starts from the song's first event and ends before the first event at frames,
// found by a binary search.
void Sequencer::aimChase(std::int64_t frames) noexcept
{
    const auto& events = m_playing->events;
    m_nextEvent = 0;
    m_chaseFrames = frames;
    m_chaseEnd = static_cast<std::size_t>(
        std::partition_point(events.begin(), events.end(),
                             [&](const Event& event) { return framesOf(event.timeNs) < frames; })
        - events.begin());
}

// Sends the chase's events up to m_chaseEnd, found through the index: words without any are
// skipped whole, up to m_chaseWordsLeft of them, and each event found takes one of the
// block's budget. false: the block's share is spent, and the chase goes on in the next one.
bool Sequencer::continueChase(int& budget) noexcept
{
    const auto& events = m_playing->events;
    while (m_nextEvent < m_chaseEnd) {
        const std::size_t word = m_nextEvent / 64;
        const std::uint64_t bits = m_playingIndex[word] >> (m_nextEvent % 64);
        if (bits == 0) {
            if (m_chaseWordsLeft <= 0)
                return false;
            --m_chaseWordsLeft;
            ++m_chaseSteps;
            m_nextEvent = (word + 1) * 64;
            continue;
        }
        const std::size_t next = m_nextEvent + static_cast<std::size_t>(std::countr_zero(bits));
        if (next >= m_chaseEnd)
            break;
        m_nextEvent = next;
        const Event& event = events[m_nextEvent];
        // A reset of the song's own would cut the sound that rings on across a loop's jump,
        // which has put the controllers back already.
        if (m_chaseKeepsSound && event.status == status::SysEx && isSystemReset(sysexOf(*m_playing, event))) {
            if (m_chaseWordsLeft <= 0)
                return false;
            --m_chaseWordsLeft;
        } else {
            if (budget <= 0)
                return false;
            playEvent(event, sysexOf(*m_playing, event), m_chaseOffset, true);
            --budget;
        }
        ++m_chaseSteps;
        ++m_nextEvent;
    }
    m_nextEvent = m_chaseEnd;
    // A port that paces the player's own messages may still be sending the reset and the
    // chase: the song waits for them, so that its first notes find the receiver set up.
    // The jump back to a loop's start does not wait, as it plays on without a gap.
    if (!m_chaseKeepsSound && m_sink->ownPending())
        return false;
    m_chaseFrames = -1;
    setMode(m_afterChase);
    return true;
}

void Sequencer::sendEvent(const Event& event, int frameOffset) noexcept
{
    playEvent(event, sysexOf(*m_playing, event), frameOffset, false);
}

void Sequencer::render(int frames, float* left, float* right) noexcept
{
    Renderer* renderer = m_renderer.load();
    if (renderer && frames > 0)
        renderer->render(frames, left, right);
}

void Sequencer::renderFading(int frames, float* left, float* right) noexcept
{
    if (!m_fading)
        return;
    if (m_fading->activeVoices() == 0 || m_fadingFrames >= fadeLimitMs * sampleRate() / 1000) {
        m_fading = nullptr;
        m_fadingPublished.store(nullptr);
        return;
    }
    if (left && right && frames > 0)
        m_fading->render(frames, left, right);
    m_fadingFrames += frames;
}

bool Sequencer::takeNoteToken(const Event& event) noexcept
{
    if (!isNoteOn(event.status, event.data2))
        return true;
    if (m_noteTokens < sampleRate()) {
        m_droppedNoteOns.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    m_noteTokens -= sampleRate();
    return true;
}

void Sequencer::setMode(SequencerMode mode) noexcept
{
    if (m_mode.exchange(mode) != mode) {
        m_stateVersion.fetch_add(1);
        wake();  // whoever watches the state hears of it now
    }
}

void Sequencer::process(int frames, float* left, float* right) noexcept
{
    m_lastBlockFrames.store(frames, std::memory_order_relaxed);
    if (m_busy.test_and_set(std::memory_order_acquire)) {
        // The command side holds the song's state (it found no clock answering, or it puts
        // a song in place where there was none): the song stands still for this block, and
        // the sound goes on.
        m_renderingAside.store(true);
        render(frames, left, right);
        m_renderingAside.store(false);
        m_clockFrames.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    m_sink->beginBlock(frames);
    processHeld(frames, left, right);
    m_clockFrames.fetch_add(frames, std::memory_order_relaxed);
    m_sink->endBlock();
    renderFading(frames, left, right);
    if (m_chaseSteps > m_mostChaseSteps.load(std::memory_order_relaxed))
        m_mostChaseSteps.store(m_chaseSteps, std::memory_order_relaxed);
    m_busy.clear(std::memory_order_release);
}

void Sequencer::processHeld(int frames, float* left, float* right) noexcept
{
    int budget = std::max(frames * eventsPerFrame, minEventsPerBlock);
    m_chaseWordsLeft = chaseWordsPerBlock;
    m_chaseSteps = 0;
    applyPending(budget);
    applyHand(0);

    if (m_chaseFrames >= 0 && !continueChase(budget)) {
        render(frames, left, right);
        return;
    }

    if (mode() != SequencerMode::Playing) {
        // Nothing new can start sounding: once the sound has died down long enough, the
        // block stays silent without running the renderer.
        if (Renderer* renderer = m_renderer.load(std::memory_order_relaxed); renderer && renderer->activeVoices() > 0) {
            m_quietFrames = 0;
        } else if (m_quietFrames >= idleAfterSeconds * sampleRate()) {
            m_idle.store(true);
            return;
        }
        render(frames, left, right);
        m_quietFrames += frames;
        return;
    }

    m_quietFrames = 0;
    m_idle.store(false);
    const auto& events = m_playing->events;
    const std::int64_t length = m_lengthFrames.load();
    int done = 0;
    while (done < frames) {
        int chunk = frames - done;
        if (mode() == SequencerMode::Playing) {
            // While looping, a pass that has not gone past the loop's end ends there;
            // otherwise at the end of the song.
            const bool looping = m_looping.load(std::memory_order_relaxed) && m_loopEndFrames > m_loopStartFrames;
            const bool inLoop = looping && m_frames <= m_loopEndFrames && m_nextEvent <= m_loopEndEvent;
            const std::size_t last = inLoop ? m_loopEndEvent : events.size();
            const std::int64_t end = inLoop ? m_loopEndFrames : length;
            while (budget > 0 && m_nextEvent < last && framesOf(events[m_nextEvent].timeNs) <= m_frames) {
                const Event& event = events[m_nextEvent++];
                if (takeNoteToken(event))
                    sendEvent(event, done);
                --budget;
            }
            if (m_frames >= end && m_nextEvent >= last && looping) {
                // The loop start plays at this same frame; without room for the jump in this
                // block, the song waits at the loop's end for the next one.
                if (jumpToLoopStart(done, budget))
                    continue;
            } else if (m_frames >= end && m_nextEvent >= last) {
                // The end: every note ends with its own release, the position stays at the
                // length, and the rest of the block renders the release.
                m_sink->releaseAll(done);
                forgetNotes();
                // The position first: whoever sees the mode Stopped reads the length.
                m_publishedFrames.store(m_frames);
                setMode(SequencerMode::Stopped);
                m_endedCount.fetch_add(1);
                m_stateVersion.fetch_add(1);
                wake();
            } else if (m_frames < end) {
                // Up to the next event, or through the block when this block's events are
                // spent (the rest wait for the next block, late).
                std::int64_t until = end;
                if (budget > 0 && m_nextEvent < last)
                    until = std::min(until, framesOf(events[m_nextEvent].timeNs));
                chunk = static_cast<int>(
                    std::min<std::int64_t>(chunk, clockFramesFor(std::min<std::int64_t>(until - m_frames, 4 * chunk))));
                advance(chunk);
                // The last step may go past the end by a fraction of the tempo factor.
                if (m_frames > end) {
                    m_frames = end;
                    m_tempoRemainder = 0;
                }
                m_noteTokens = std::min(m_noteTokens + chunk * noteOnsPerSecond, noteOnBurst * sampleRate());
            }
        }
        if (left && right)
            render(chunk, left + done, right + done);
        done += chunk;
    }
    m_publishedFrames.store(m_frames);
}

// The listener's hand.

void Sequencer::setTempo(hand::Tempo tempo)
{
    m_tempoWanted.store(std::llround(tempo.factor() * tempoUnit));
}

void Sequencer::setTranspose(hand::Transpose transpose)
{
    m_transposeWanted.store(transpose.semitones());
}

// Sets or clears a channel's bit in a set that another thread may change at the same time.
static void setChannel(std::atomic<hand::Channels>& channels, int channel, bool on)
{
    hand::Channels old = channels.load();
    while (!channels.compare_exchange_weak(old, hand::with(old, channel, on))) {
    }
}

void Sequencer::setChannelMuted(int channel, bool muted)
{
    setChannel(m_mutedWanted, channel, muted);
}

void Sequencer::setChannelSolo(int channel, bool solo)
{
    setChannel(m_soloWanted, channel, solo);
}

void Sequencer::setVolume(hand::Volume volume)
{
    m_volumeWanted.store(volume);
}

ChannelSetup::Channel Sequencer::channelProgram(int channel) const
{
    const std::uint32_t packed = m_programs[static_cast<std::size_t>(channel & 15)].load(std::memory_order_relaxed);
    return {(packed >> 16 & 1) != 0, static_cast<int>(packed >> 8 & 0xFF), static_cast<int>(packed & 0x7F)};
}

float Sequencer::channelLevel(int channel) const
{
    const SequencerMode now = mode();
    if (now != SequencerMode::Playing && now != SequencerMode::Seeking)
        return 0.0f;
    const std::int64_t stamp = m_noteStamps[static_cast<std::size_t>(channel & 15)].load(std::memory_order_relaxed);
    if (stamp == 0)
        return 0.0f;
    const double velocity = static_cast<double>(stamp & 0x7F) / 127.0;
    if ((stamp & levelHeld) != 0)
        return static_cast<float>(velocity);
    const std::int64_t since = std::max<std::int64_t>(m_clockFrames.load(std::memory_order_relaxed) - (stamp >> 8), 0);
    const double seconds = static_cast<double>(since) / sampleRate();
    const double fall = std::max(0.0, 1.0 - seconds / levelFallSeconds);
    return static_cast<float>(velocity * fall);
}

// The meter's word for the channel: the clock frame, whether notes still sound, the velocity.
void Sequencer::publishLevel(std::size_t channel, int velocity, bool held, int frameOffset) noexcept
{
    const std::int64_t frame = m_clockFrames.load(std::memory_order_relaxed) + frameOffset;
    m_noteStamps[channel].store(frame << 8 | (held ? levelHeld : 0) | (velocity & 0x7F), std::memory_order_relaxed);
}

// The channel's last note has ended: its meter falls back from here.
void Sequencer::levelFalls(std::size_t channel, int frameOffset) noexcept
{
    const std::int64_t stamp = m_noteStamps[channel].load(std::memory_order_relaxed);
    if ((stamp & levelHeld) != 0)
        publishLevel(channel, static_cast<int>(stamp & 0x7F), false, frameOffset);
}

// Takes what the listener has changed since the last block: a new transposition ends the
// notes it would move, a channel newly kept silent ends its own, a new volume goes out to a
// port as channel volumes.
void Sequencer::applyHand(int frameOffset) noexcept
{
    m_tempoNow = m_tempoWanted.load(std::memory_order_relaxed);
    const int transpose = m_transposeWanted.load(std::memory_order_relaxed);
    const std::uint32_t muted = m_mutedWanted.load(std::memory_order_relaxed);
    const std::uint32_t solo = m_soloWanted.load(std::memory_order_relaxed);
    const std::uint32_t silenced = (muted | (solo != 0 ? ~solo : 0)) & ChannelSetup::allChannels;
    for (int channel = 0; channel < channelCount; ++channel) {
        const bool newlySilenced = (silenced & ~m_silencedNow) >> channel & 1;
        const bool moved = transpose != m_transposeNow && !m_setup.channel(channel).drums;
        if (newlySilenced || moved)
            endNotes(channel, frameOffset);
    }
    m_transposeNow = transpose;
    m_silencedNow = silenced;
    const double volume = m_volumeWanted.load(std::memory_order_relaxed).level();
    if (volume != m_volumeNow) {
        m_volumeNow = volume;
        if (m_renderer == nullptr && m_playing)
            sendChannelVolumes(frameOffset);
    }
}

// Song frames in tempoUnits: a clock frame plays m_tempoNow of them.
std::int64_t Sequencer::clockFramesFor(std::int64_t songFrames) const noexcept
{
    const std::int64_t needed = songFrames * tempoUnit - m_tempoRemainder;
    return std::max<std::int64_t>((needed + m_tempoNow - 1) / m_tempoNow, 1);
}

void Sequencer::advance(int clockFrames) noexcept
{
    const std::int64_t total = m_tempoRemainder + std::int64_t{clockFrames} * m_tempoNow;
    m_frames += total / tempoUnit;
    m_tempoRemainder = total % tempoUnit;
}

int Sequencer::keyFor(int channel, int key) const noexcept
{
    return m_setup.channel(channel).drums ? key : key + m_transposeNow;
}

// One message of the song, as the listener's hand shapes it: notes moved, or held back on a
// silenced channel; channel volume scaled for a port. own: the player sends it of its own
// accord (a chase), which a port paces.
void Sequencer::playEvent(const Event& event, std::span<const std::uint8_t> sysex, int frameOffset, bool own) noexcept
{
    const auto deliver = [&](const Event& message) {
        if (own)
            m_sink->sendOwn(message, sysex, frameOffset);
        else
            m_sink->send(message, sysex, frameOffset);
    };
    const int channel = channelOf(event.status);
    const auto channelIndex = static_cast<std::size_t>(channel);
    Event message = event;
    switch (kindOf(event.status)) {
    case status::NoteOn:
    case status::NoteOff:
    case status::KeyPressure: {
        const auto songKey = static_cast<std::size_t>(event.data1 & 0x7F);
        std::int8_t& sent = m_sentKey[channelIndex][songKey];
        if (isNoteOn(event.status, event.data2)) {
            const int key = keyFor(channel, event.data1 & 0x7F);
            if ((m_silencedNow >> channel & 1) || key < 0 || key > 127)
                return;
            if (sent >= 0 && sent != key) {
                // Struck again while it sounds elsewhere: that note ends first.
                m_sink->sendOwn({0, 0, 0, withChannel(status::NoteOff, channel), static_cast<std::uint8_t>(sent), 0},
                                {}, frameOffset);
                m_sounding[channelIndex].reset(static_cast<std::size_t>(sent));
            }
            sent = static_cast<std::int8_t>(key);
            m_sounding[channelIndex].set(static_cast<std::size_t>(key));
            publishLevel(channelIndex, event.data2, true, frameOffset);
            message.data1 = static_cast<std::uint8_t>(key);
        } else {
            int key = sent;
            if (key < 0) {
                key = keyFor(channel, event.data1 & 0x7F);
                if (key < 0 || key > 127)
                    return;
            } else if (kindOf(event.status) != status::KeyPressure) {
                sent = -1;
                m_sounding[channelIndex].reset(static_cast<std::size_t>(key));
                if (m_sounding[channelIndex].none())
                    levelFalls(channelIndex, frameOffset);
            }
            message.data1 = static_cast<std::uint8_t>(key);
        }
        deliver(message);
        return;
    }
    case status::ControlChange:
        m_setup.apply(event, sysex);
        if (event.data1 == cc::Volume) {
            m_songVolume[channelIndex] = event.data2 & 0x7F;
            if (scalesVolume())
                message.data2 = static_cast<std::uint8_t>(std::lround(m_songVolume[channelIndex] * m_volumeNow));
        }
        deliver(message);
        return;
    case status::ProgramChange:
        publishPrograms(m_setup.apply(event, sysex));
        deliver(message);
        return;
    default:
        if (event.status == status::SysEx) {
            publishPrograms(m_setup.apply(event, sysex));
            deliver(message);
            if (isSystemReset(sysex)) {
                m_songVolume.fill(defaultChannelVolume);
                if (scalesVolume())
                    sendChannelVolumes(frameOffset);
            }
            return;
        }
        deliver(message);
        return;
    }
}

// The sink has been put back to its power-on state (a silence or the start-of-song reset):
// so are the channels as followed here, and a port gets its scaled channel volumes again.
void Sequencer::afterReset(int frameOffset) noexcept
{
    m_setup.reset();
    publishPrograms(ChannelSetup::allChannels);
    m_songVolume.fill(defaultChannelVolume);
    if (scalesVolume())
        sendChannelVolumes(frameOffset);
}

void Sequencer::publishPrograms(std::uint32_t channels) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        if (!(channels >> channel & 1))
            continue;
        const ChannelSetup::Channel& now = m_setup.channel(channel);
        const auto packed = static_cast<std::uint32_t>((now.drums ? 1 << 16 : 0) | (now.bank & 0xFF) << 8
                                                       | (now.program & 0x7F));
        m_programs[static_cast<std::size_t>(channel)].store(packed, std::memory_order_relaxed);
    }
}

void Sequencer::sendChannelVolumes(int frameOffset) noexcept
{
    for (int channel = 0; channel < channelCount; ++channel) {
        const auto value = static_cast<std::uint8_t>(
            std::lround(m_songVolume[static_cast<std::size_t>(channel)] * (m_renderer ? 1.0 : m_volumeNow)));
        m_sink->sendOwn({0, 0, 0, withChannel(status::ControlChange, channel), cc::Volume, value}, {}, frameOffset);
    }
}

// Note-offs for the channel's sounding notes, on the keys they went out on.
void Sequencer::endNotes(int channel, int frameOffset) noexcept
{
    auto& keys = m_sounding[static_cast<std::size_t>(channel)];
    for (int key = 0; keys.any() && key < 128; ++key) {
        if (keys.test(static_cast<std::size_t>(key))) {
            m_sink->sendOwn({0, 0, 0, withChannel(status::NoteOff, channel), static_cast<std::uint8_t>(key), 0}, {},
                            frameOffset);
            keys.reset(static_cast<std::size_t>(key));
        }
    }
    m_sentKey[static_cast<std::size_t>(channel)].fill(-1);
    levelFalls(static_cast<std::size_t>(channel), frameOffset);
}

void Sequencer::forgetNotes() noexcept
{
    for (auto& keys : m_sounding)
        keys.reset();
    for (std::size_t channel = 0; channel < m_noteStamps.size(); ++channel)
        levelFalls(channel, 0);
    for (auto& keys : m_sentKey)
        keys.fill(-1);
}

} // namespace midi
