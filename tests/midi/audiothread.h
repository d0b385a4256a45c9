#pragma once

// Stands in for an audio driver in tests: a thread, marked as the audio thread for the
// synthesiser's log, that processes blocks of the sequencer as fast as it can until it goes.
// The sequencer counts as clocked meanwhile.

#include "midi/play/sequencer.h"
#include "midi/synth/synthlog.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace midi {

class AudioThread {
public:
    explicit AudioThread(Sequencer& sequencer, int blockFrames = 1024) : m_sequencer(sequencer)
    {
        m_sequencer.setClockRunning(true);
        m_thread = std::thread([this, blockFrames] {
            markAudioThread();
            std::vector<float> left(blockFrames), right(blockFrames);
            while (!m_done.load()) {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                m_sequencer.process(blockFrames, left.data(), right.data());
            }
        });
    }
    ~AudioThread()
    {
        m_done.store(true);
        m_thread.join();
        m_sequencer.setClockRunning(false);
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

private:
    Sequencer& m_sequencer;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

} // namespace midi
