/*
 * Implements the gate's closing, the test probe's marks and the release of outputs. release()
 * closes the gate on the caller's thread, then leaves destruction to a detached thread, so a
 * hanging driver costs the caller at most the grace time.
 */
#include "midi/out/output.h"

#include <future>
#include <thread>

namespace midi {

// Defined only by the probe a test preloads (tests/support/audioprobe.cpp).
extern "C" {
__attribute__((weak)) void tonvik_audio_block_begin();
__attribute__((weak)) void tonvik_audio_block_end();
}

AudioBlockMark::AudioBlockMark() noexcept
{
    if (tonvik_audio_block_begin)
        tonvik_audio_block_begin();
}

AudioBlockMark::~AudioBlockMark()
{
    if (tonvik_audio_block_end)
        tonvik_audio_block_end();
}

void CallbackGate::close() noexcept
{
    // Closed is stored before inside is read, while enter() stores inside before it reads closed:
    // whichever comes first, one side sees the other.
    m_closed.store(true);
    while (m_inside.load())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

namespace {

std::atomic<int> closingOutputs{0};

} // namespace

bool Output::release(std::unique_ptr<Output> output, std::chrono::milliseconds grace)
{
    if (!output)
        return true;
    output->gate().close();
    output->wakeCutOff();
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    closingOutputs.fetch_add(1);
    std::thread([output = std::move(output), closed]() mutable {
        output.reset();
        // Counted down before the promise is set, so when release() returns true this output is no
        // longer in stillClosing().
        closingOutputs.fetch_sub(1);
        closed->set_value();
    }).detach();
    return done.wait_for(grace) == std::future_status::ready;
}

int Output::stillClosing()
{
    return closingOutputs.load();
}

} // namespace midi
