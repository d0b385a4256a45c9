#pragma once

// A sequencer device for tests of the logic above it: it records every command it gets
// and keeps a mode, a position and a length that the test may set at any time.

#include "platform/mediaplayer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FakeDeviceState {
    std::vector<std::string> calls;  // "open:PATH", "close", "play", "play:MS", "pause", ...
    bool isOpen = false;
    std::string fileName;
    int mode = mpStopped;
    std::int64_t positionMs = 0;
    std::int64_t lengthMs = 0;
    std::int64_t lengthForFiles = 185'000;  // what a successful open of a file reports
    std::string openError;                  // non-empty: open throws DeviceError with it
    bool refuseAll = false;                 // play, pause, resume, stop and seek answer false
    bool refuseResume = false;
    std::string title;                      // what title() reports while a file is open
    std::shared_ptr<const midi::Lyrics> lyrics;  // what lyrics() reports while a file is open
    std::function<void()> listener;         // the state listener the device was given
    std::string outputProblem;              // what outputProblem() reports
    std::uint64_t ended = 0;                // songs played to their end, as the device counts
    bool looping = false;                   // what setLooping() was told last
    double volume = 1.0;                    // what setVolume() was told last
    double tempo = 1.0;                     // what setTempo() was told last
    int transpose = 0;                      // what setTranspose() was told last
    std::uint16_t muted = 0;                // bit c: setChannelMuted(c, true)
    std::uint16_t solo = 0;                 // bit c: setChannelSolo(c, true)
    float levels[16] = {};                  // what channelLevel() reports
    std::string programs[16];               // what channelProgramName() reports

    std::string lastCall() const { return calls.empty() ? std::string() : calls.back(); }
};

class FakeDevice : public MediaDevice {
public:
    explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : m_state(std::move(state)) {}

    void open(const std::string& fileName) override
    {
        m_state->calls.push_back("open:" + fileName);
        if (!m_state->openError.empty())
            throw DeviceError(m_state->openError);
        m_state->isOpen = true;
        m_state->fileName = fileName;
        m_state->mode = mpStopped;
        m_state->positionMs = 0;
        m_state->lengthMs = fileName.empty() ? 0 : m_state->lengthForFiles;
    }
    void close() override
    {
        m_state->calls.push_back("close");
        m_state->isOpen = false;
    }
    bool play(std::optional<std::int64_t> fromMs) override
    {
        m_state->calls.push_back(fromMs ? "play:" + std::to_string(*fromMs) : "play");
        if (m_state->refuseAll)
            return false;
        if (fromMs)
            m_state->positionMs = *fromMs;
        m_state->mode = mpPlaying;
        return true;
    }
    bool pause() override
    {
        m_state->calls.push_back("pause");
        if (m_state->refuseAll || m_state->mode != mpPlaying)
            return false;
        m_state->mode = mpPaused;
        return true;
    }
    bool resume() override
    {
        m_state->calls.push_back("resume");
        if (m_state->refuseAll || m_state->refuseResume || m_state->mode != mpPaused)
            return false;
        m_state->mode = mpPlaying;
        return true;
    }
    bool stop() override
    {
        m_state->calls.push_back("stop");
        if (m_state->refuseAll)
            return false;
        m_state->mode = mpStopped;
        return true;
    }
    bool seekToStart() override
    {
        m_state->calls.push_back("seekToStart");
        if (m_state->refuseAll)
            return false;
        m_state->positionMs = 0;
        return true;
    }
    bool seekMs(std::int64_t ms) override
    {
        m_state->calls.push_back("seek:" + std::to_string(ms));
        if (m_state->refuseAll || (m_state->mode != mpPlaying && m_state->mode != mpPaused))
            return false;
        m_state->positionMs = std::clamp<std::int64_t>(ms, 0, m_state->lengthMs);
        return true;
    }
    int mode() const override { return m_state->mode; }
    std::int64_t positionMs() const override { return m_state->positionMs; }
    std::int64_t lengthMs() const override { return m_state->lengthMs; }
    std::string title() const override { return m_state->isOpen ? m_state->title : std::string(); }
    std::shared_ptr<const midi::Lyrics> lyrics() const override
    {
        return m_state->isOpen ? m_state->lyrics : nullptr;
    }
    void setStateListener(std::function<void()> listener) override { m_state->listener = std::move(listener); }
    std::string outputProblem() const override { return m_state->outputProblem; }
    std::uint64_t endedCount() const override { return m_state->ended; }
    void setLooping(bool on) override { m_state->looping = on; }
    void setVolume(double volume) override { m_state->volume = volume; }
    void setTempo(double factor) override { m_state->tempo = factor; }
    void setTranspose(int semitones) override { m_state->transpose = semitones; }
    void setChannelMuted(int channel, bool muted) override { setBit(m_state->muted, channel, muted); }
    void setChannelSolo(int channel, bool solo) override { setBit(m_state->solo, channel, solo); }
    float channelLevel(int channel) const override { return m_state->levels[channel & 15]; }
    std::string channelProgramName(int channel) const override { return m_state->programs[channel & 15]; }

private:
    static void setBit(std::uint16_t& bits, int channel, bool on)
    {
        const auto bit = static_cast<std::uint16_t>(1u << (channel & 15));
        bits = static_cast<std::uint16_t>(on ? bits | bit : bits & ~bit);
    }

    std::shared_ptr<FakeDeviceState> m_state;
};

// What the device does when the song in place plays to its end: it stops there and tells
// its listener.
inline void endSong(FakeDeviceState& state)
{
    state.mode = mpStopped;
    state.positionMs = state.lengthMs;
    ++state.ended;
    if (state.listener)
        state.listener();
}

// A factory for MediaPlayer that hands out fake devices sharing one state.
inline MediaPlayer::DeviceFactory fakeDeviceFactory(std::shared_ptr<FakeDeviceState> state)
{
    return [state] { return std::make_unique<FakeDevice>(state); };
}
