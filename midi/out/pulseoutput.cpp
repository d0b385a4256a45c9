#include "midi/out/pulseoutput.h"
#include "midi/base/shorttext.h"

#include "midi/play/sequencer.h"
#include "midi/synth/synthlog.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace midi {

namespace {

// How long opening waits for the server: a healthy one answers in milliseconds, a stopped
// one never does.
constexpr pa_usec_t answerWaitUs = 2 * PA_USEC_PER_SEC;
// How often a corked stream counts itself alive for the watchdog, which takes an output that
// has not called back for two seconds for lost. The watchdog itself sleeps while nothing
// plays, unless something else keeps it awake (a fallback output, a SoundFont being let go).
constexpr pa_usec_t idleTickUs = PA_USEC_PER_SEC;
// The media name while no song is in place.
constexpr const char* nameWithoutSong = "Tonvik";
// The priority FluidSynth gives its audio threads, where the system allows it.
constexpr int audioThreadPriority = 60;
constexpr std::size_t frameBytes = 2 * sizeof(float);

// libpulse's main loop lock orders everything between the output's owner and the main
// loop's thread, but ThreadSanitizer cannot see it: inside libpulse its interceptors are left
// alone (tests/tsan.supp). Whoever holds the lock reads this counter on taking it and bumps
// it before letting go, which shows the sanitizer the same order; it costs nothing else.
class LockOrder {
public:
    void took() noexcept { static_cast<void>(m_turns.load(std::memory_order_acquire)); }
    void leaving() noexcept { m_turns.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<std::uint64_t> m_turns{0};
};

// One turn with the main loop's lock: a callback's (which libpulse calls with the lock held),
// or the owner's, which takes the lock.
class LoopTurn {
public:
    explicit LoopTurn(LockOrder& order) : m_order(order) { m_order.took(); }
    ~LoopTurn() { m_order.leaving(); }
    LoopTurn(const LoopTurn&) = delete;
    LoopTurn& operator=(const LoopTurn&) = delete;

private:
    LockOrder& m_order;
};

class MainloopLock {
public:
    MainloopLock(pa_threaded_mainloop* mainloop, LockOrder& order) : m_mainloop(mainloop), m_order(order)
    {
        pa_threaded_mainloop_lock(m_mainloop);
        m_order.took();
    }
    ~MainloopLock()
    {
        m_order.leaving();
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_mainloop;
    LockOrder& m_order;
};

void forget(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

// The stream and its thread (libpulse's threaded main loop, which is our audio thread: the
// server's requests for data, the idle tick and the sequencer's wake-ups all come there,
// with the main loop's lock held). Made and destroyed on one thread, the owner's; the owner
// only calls setMediaTitle(), under the main loop's lock.
class PulseOutput : public AudioOutput {
public:
    explicit PulseOutput(Sequencer& sequencer)
        : AudioOutput("pulseaudio", sequencer.sampleRate(), true), m_sequencer(sequencer),
          m_left(periodFrames), m_right(periodFrames)
    {
    }
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects and opens the stream. Throws OutputError; the destructor cleans up after it.
    void open();
    void setMediaTitle(const std::string& title) override;

private:
    std::string serverError() const { return pa_strerror(pa_context_errno(m_context)); }
    void waitUntil(bool (*ready)(const PulseOutput&));
    bool idleNow() noexcept;
    void requested(std::size_t bytes) noexcept;
    void fill(std::size_t bytes) noexcept;
    std::size_t writeBlock(std::size_t bytes) noexcept;
    void cork() noexcept;
    void uncork() noexcept;
    void idleTick() noexcept;
    void woken() noexcept;
    void measureHeld() noexcept;
    void tellHeld(std::int64_t frames) noexcept;

    Sequencer& m_sequencer;
    LockOrder m_lockOrder;
    std::vector<float> m_left;
    std::vector<float> m_right;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_deadline = nullptr;  // while opening
    pa_time_event* m_tick = nullptr;      // while corked
    pa_io_event* m_wake = nullptr;
    int m_wakeFd = -1;  // our own copy of the sequencer's, whatever becomes of the sequencer
    // On the main loop's thread only, after open().
    bool m_corked = false;
    std::uint64_t m_seenCuts = 0;
    // Frames written since the server's queue was last thrown away (a cut, a flush): what it
    // holds until its next timing report says how much of that it has played.
    std::int64_t m_writtenSinceCut = 0;
    bool m_timedOut = false;
    bool m_threadSetUp = false;
};

void PulseOutput::open()
{
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        throw OutputError("Cannot set up PulseAudio's main loop");
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    pa_proplist* client = pa_proplist_new();
    pa_proplist_sets(client, PA_PROP_APPLICATION_NAME, pulseApplicationName);
    pa_proplist_sets(client, PA_PROP_APPLICATION_ICON_NAME, pulseIconName);
    m_context = pa_context_new_with_proplist(api, pulseApplicationName, client);
    pa_proplist_free(client);
    if (!m_context)
        throw OutputError("Cannot set up a PulseAudio connection");
    const auto signal = [](auto*, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        const LoopTurn turn(self->m_lockOrder);
        pa_threaded_mainloop_signal(self->m_mainloop, 0);
    };
    pa_context_set_state_callback(m_context, signal, this);
    if (pa_threaded_mainloop_start(m_mainloop) < 0)
        throw OutputError("Cannot start PulseAudio's main loop");

    MainloopLock lock(m_mainloop, m_lockOrder);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        throw OutputError(serverError());
    m_deadline = pa_context_rttime_new(
        m_context, pa_rtclock_now() + answerWaitUs,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
            auto* self = static_cast<PulseOutput*>(data);
            const LoopTurn turn(self->m_lockOrder);
            self->m_timedOut = true;
            pa_threaded_mainloop_signal(self->m_mainloop, 0);
        },
        this);
    waitUntil([](const PulseOutput& self) {
        const pa_context_state_t state = pa_context_get_state(self.m_context);
        if (!PA_CONTEXT_IS_GOOD(state))
            throw OutputError(self.serverError());
        return state == PA_CONTEXT_READY;
    });

    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate()), 2};
    pa_proplist* stream = pa_proplist_new();
    pa_proplist_sets(stream, PA_PROP_MEDIA_NAME, nameWithoutSong);
    pa_proplist_sets(stream, PA_PROP_APPLICATION_NAME, pulseApplicationName);
    pa_proplist_sets(stream, PA_PROP_APPLICATION_ICON_NAME, pulseIconName);
    // The user's own role wins; libpulse has given it to the connection already.
    const char* role = std::getenv("PULSE_PROP_media.role");
    pa_proplist_sets(stream, PA_PROP_MEDIA_ROLE, role && *role ? role : "music");
    m_stream = pa_stream_new_with_proplist(m_context, nameWithoutSong, &format, nullptr, stream);
    pa_proplist_free(stream);
    if (!m_stream)
        throw OutputError(serverError());
    pa_stream_set_state_callback(m_stream, signal, this);
    pa_stream_set_write_callback(
        m_stream,
        [](pa_stream*, std::size_t bytes, void* data) {
            auto* self = static_cast<PulseOutput*>(data);
            const LoopTurn turn(self->m_lockOrder);
            self->requested(bytes);
        },
        this);
    // Two periods in the server's buffer, asked for a period at a time (21 wake-ups a second
    // at 44.1 kHz), and the sink's latency fitted to it. A command that breaks the sound off
    // replaces what is queued (see woken()), so Stop is still heard within 100 ms. The
    // timing reports come by themselves and are interpolated between, so that what the
    // server still holds is known at every block without asking it.
    m_seenCuts = m_sequencer.cutCount();
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(2 * periodFrames * frameBytes);
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(periodFrames * frameBytes);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_playback(
            m_stream, nullptr, &buffer,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING
                                           | PA_STREAM_AUTO_TIMING_UPDATE),
            nullptr, nullptr) < 0)
        throw OutputError(serverError());
    waitUntil([](const PulseOutput& self) {
        const pa_stream_state_t state = pa_stream_get_state(self.m_stream);
        if (!PA_STREAM_IS_GOOD(state))
            throw OutputError(self.serverError());
        return state == PA_STREAM_READY;
    });
    api->time_free(m_deadline);
    m_deadline = nullptr;

    m_wakeFd = m_sequencer.wakeFd() >= 0 ? ::fcntl(m_sequencer.wakeFd(), F_DUPFD_CLOEXEC, 0) : -1;
    if (m_wakeFd >= 0)
        m_wake = api->io_new(
            api, m_wakeFd, PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
                auto* self = static_cast<PulseOutput*>(data);
                const LoopTurn turn(self->m_lockOrder);
                self->woken();
            },
            this);
}

// Waits on the main loop, its lock held, until the state is reached, or throws when the
// server refused or did not answer in time.
void PulseOutput::waitUntil(bool (*ready)(const PulseOutput&))
{
    while (!ready(*this)) {
        if (m_timedOut)
            throw OutputError("The sound server did not answer within 2 s");
        // The wait lets go of the lock meanwhile.
        m_lockOrder.leaving();
        pa_threaded_mainloop_wait(m_mainloop);
        m_lockOrder.took();
    }
}

PulseOutput::~PulseOutput()
{
    gate().close();
    if (m_mainloop) {
        {
            MainloopLock lock(m_mainloop, m_lockOrder);
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
            if (m_wake)
                api->io_free(m_wake);
            if (m_deadline)
                api->time_free(m_deadline);
            if (m_tick)
                api->time_free(m_tick);
            if (m_stream) {
                pa_stream_set_write_callback(m_stream, nullptr, nullptr);
                pa_stream_set_state_callback(m_stream, nullptr, nullptr);
                pa_stream_disconnect(m_stream);
                pa_stream_unref(m_stream);
            }
            if (m_context) {
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
            }
        }
        // Nothing here waits for the server: a stopped one holds up nobody.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PulseOutput::setMediaTitle(const std::string& title)
{
    if (!m_mainloop)
        return;
    // A file's name need not be UTF-8; the server takes nothing else. A name of many
    // kilobytes makes the server drop the client: it is cut at a character.
    char* filtered = pa_utf8_filter(title.empty() ? nameWithoutSong : title.c_str());
    const std::string name(utf8Prefix(filtered ? filtered : nameWithoutSong));
    pa_xfree(filtered);
    {
        MainloopLock lock(m_mainloop, m_lockOrder);
        if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            pa_proplist* update = pa_proplist_new();
            pa_proplist_sets(update, PA_PROP_MEDIA_NAME, name.c_str());
            forget(pa_stream_proplist_update(m_stream, PA_UPDATE_REPLACE, update, nullptr, nullptr));
            pa_proplist_free(update);
        }
    }
}

bool PulseOutput::idleNow() noexcept
{
    if (!gate().enter())
        return false;
    const bool idle = m_sequencer.idle();
    gate().leave();
    return idle;
}

// The server asks for more sound.
void PulseOutput::requested(std::size_t bytes) noexcept
{
    markAudioThread();
    if (!m_threadSetUp) {
        m_threadSetUp = true;
        sched_param priority{};
        priority.sched_priority = audioThreadPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // where the system lets us
    }
    countCallback();
    if (m_corked) {
        // Asked while corked (the server refills the flushed buffer): the answer waits for
        // a command.
        if (!idleNow())
            uncork();
        return;
    }
    if (idleNow()) {
        cork();
        return;
    }
    fill(bytes);
}

void PulseOutput::fill(std::size_t bytes) noexcept
{
    while (bytes >= frameBytes) {
        const std::size_t written = writeBlock(bytes);
        if (written == 0)
            return;
        bytes -= std::min(bytes, written);
    }
}

// Renders one block of at most `bytes` (and a period) into the server's memory and queues
// it: after what is queued, or, when a command in the block broke the sound off, in place of
// it, from the sample the server reads next (it takes back what its sink has mixed ahead).
// Returns the bytes written, 0 when the stream took none.
std::size_t PulseOutput::writeBlock(std::size_t bytes) noexcept
{
    void* data = nullptr;
    std::size_t size = std::min(bytes, periodFrames * frameBytes);
    if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data)
        return 0;
    const int frames = static_cast<int>(std::min(size, periodFrames * frameBytes) / frameBytes);
    if (frames == 0) {
        pa_stream_cancel_write(m_stream);
        return 0;
    }
    std::fill_n(m_left.begin(), frames, 0.0f);
    std::fill_n(m_right.begin(), frames, 0.0f);
    // A command in this block that breaks the sound off halts the song where it is heard.
    measureHeld();
    if (gate().enter()) {
        const AudioBlockMark block;
        m_sequencer.process(frames, m_left.data(), m_right.data());
        gate().leave();
    }
    auto* out = static_cast<float*>(data);
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = m_left[static_cast<std::size_t>(i)];
        out[2 * i + 1] = m_right[static_cast<std::size_t>(i)];
    }
    pa_seek_mode_t where = PA_SEEK_RELATIVE;
    if (const std::uint64_t cuts = m_sequencer.cutCount(); cuts != m_seenCuts) {
        m_seenCuts = cuts;
        where = PA_SEEK_RELATIVE_ON_READ;
        m_writtenSinceCut = 0;
    }
    const std::size_t written = static_cast<std::size_t>(frames) * frameBytes;
    if (pa_stream_write(m_stream, data, written, nullptr, 0, where) < 0)
        return 0;
    m_writtenSinceCut += frames;
    // The position shown until the next block is what is heard of this one.
    measureHeld();
    return written;
}

// What the server holds of the stream and would throw away at a cut: the frames written less
// the frames its sink has read, from its last timing report interpolated to now (no round
// trip). The sink's own buffer is left out: a cut replaces the stream from the sample the
// sink reads next, so what the sink has read is heard whatever comes. Right after a cut or a
// flush the report does not know the new write index until the next one comes (libpulse
// asks for it at once): meanwhile everything written since counts.
void PulseOutput::measureHeld() noexcept
{
    std::int64_t held = m_writtenSinceCut;
    pa_usec_t latency = 0;
    int negative = 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (timing && pa_stream_get_latency(m_stream, &latency, &negative) == 0) {
        const pa_usec_t queued = negative || latency < timing->sink_usec ? 0 : latency - timing->sink_usec;
        held = static_cast<std::int64_t>(queued * static_cast<pa_usec_t>(sampleRate()) / PA_USEC_PER_SEC);
    }
    tellHeld(held);
}

void PulseOutput::tellHeld(std::int64_t frames) noexcept
{
    holdFrames(frames);
    if (gate().enter()) {
        m_sequencer.setHeldFrames(frames, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        gate().leave();
    }
}

// Nothing sounds and nothing will until a command comes: the stream stops, its buffer of
// silence is dropped (so the next sound is not queued behind it), and the thread sleeps
// between idle ticks.
void PulseOutput::cork() noexcept
{
    forget(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    forget(pa_stream_flush(m_stream, nullptr, nullptr));
    m_corked = true;
    m_writtenSinceCut = 0;
    tellHeld(0);
    const pa_usec_t when = pa_rtclock_now() + idleTickUs;
    if (m_tick)
        pa_context_rttime_restart(m_context, m_tick, when);
    else
        m_tick = pa_context_rttime_new(
            m_context, when,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* self = static_cast<PulseOutput*>(data);
                const LoopTurn turn(self->m_lockOrder);
                self->idleTick();
            },
            this);
}

void PulseOutput::uncork() noexcept
{
    forget(pa_stream_cork(m_stream, 0, nullptr, nullptr));
    m_corked = false;
    // What the server asked for while corked is owed now; it may not ask again.
    const std::size_t owed = pa_stream_writable_size(m_stream);
    if (owed != static_cast<std::size_t>(-1) && owed > 0)
        fill(owed);
}

void PulseOutput::idleTick() noexcept
{
    if (!m_corked)
        return;  // playing: the server's requests count
    // Alive only while the server is: a server that went away is noticed while idle too.
    if (pa_context_get_state(m_context) == PA_CONTEXT_READY && pa_stream_get_state(m_stream) == PA_STREAM_READY)
        countCallback();
    if (!idleNow()) {
        uncork();
        return;
    }
    pa_context_rttime_restart(m_context, m_tick, pa_rtclock_now() + idleTickUs);
}

// A command waits for the clock. While the stream plays, the command is played out now, not
// at the server's next request up to a period later; when it broke the sound off (Stop, a
// seek), its block replaces what the server holds, which is then filled up again: Stop is
// heard at once although the server holds up to two periods.
void PulseOutput::woken() noexcept
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(m_wakeFd, &count, sizeof count);
    if (m_corked) {
        if (!idleNow())
            uncork();
        return;
    }
    if (!m_sequencer.commandWaiting())
        return;
    const std::uint64_t cuts = m_seenCuts;
    if (writeBlock(periodFrames * frameBytes) > 0 && m_seenCuts != cuts)
        fill(periodFrames * frameBytes);
}

} // namespace

std::unique_ptr<AudioOutput> openPulseOutput(Sequencer& sequencer)
{
    auto output = std::make_unique<PulseOutput>(sequencer);
    output->open();
    return output;
}

} // namespace midi
