#pragma once

// A sequencer device for tests of the logic above it: it records every command it gets
// and keeps a mode, a position and a length that the test may set at any time.

#include "core/mediatypes.h"
#include "core/playback.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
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
    // The hand setHand() was told last: volume 0..1, tempo as a factor, transpose, and the
    // muted and soloed channels (bit c for channel c).
    double volume = 1.0;
    double tempo = 1.0;
    int transpose = 0;
    std::uint16_t muted = 0;
    std::uint16_t solo = 0;
    midi::hand::Effect reverb = midi::hand::defaultReverb;
    midi::hand::Effect chorus = midi::hand::defaultChorus;
    int handsGiven = 0;                     // how many times setHand() was called
    float levels[16] = {};                  // what channelLevel() reports
    midi::OutputChoice output;              // what output() reports; setOutput() sets it
    std::string outputError;                // non-empty: setOutput throws DeviceError with it
    std::string programs[16];               // what channelProgramName() reports

    std::string lastCall() const { return calls.empty() ? std::string() : calls.back(); }
};

class FakeDevice : public Playback {
public:
    explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : m_state(std::move(state)) {}

    OpenedSong open(const std::string& fileName) override
    {
        m_state->calls.push_back("open:" + fileName);
        if (!m_state->openError.empty())
            throw DeviceError(m_state->openError);
        m_state->isOpen = true;
        m_state->fileName = fileName;
        m_state->mode = mpStopped;
        m_state->positionMs = 0;
        m_state->lengthMs = fileName.empty() ? 0 : m_state->lengthForFiles;
        OpenedSong song;
        // A file that is there is known by its content, as the real device knows it.
        QFile file(QFile::decodeName(QByteArray::fromStdString(fileName)));
        if (!fileName.empty() && file.open(QIODevice::ReadOnly))
            song.contentHash = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
        song.title = m_state->title;
        if (m_state->lyrics)
            song.lyrics = m_state->lyrics;
        song.endedCount = m_state->ended;
        return song;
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
    bool seekByMs(std::int64_t deltaMs) override
    {
        m_state->calls.push_back("seekBy:" + std::to_string(deltaMs));
        if (m_state->refuseAll || (m_state->mode != mpPlaying && m_state->mode != mpPaused))
            return false;
        m_state->positionMs = std::clamp<std::int64_t>(m_state->positionMs + deltaMs, 0, m_state->lengthMs);
        return true;
    }
    int mode() const override { return m_state->mode; }
    std::int64_t positionMs() const override { return m_state->positionMs; }
    std::int64_t lengthMs() const override { return m_state->lengthMs; }
    void setStateListener(std::function<void()> listener) override { m_state->listener = std::move(listener); }
    std::string outputProblem() const override { return m_state->outputProblem; }
    std::uint64_t endedCount() const override { return m_state->ended; }
    void setLooping(bool on) override { m_state->looping = on; }
    void setHand(const HandState& hand) override
    {
        m_state->volume = hand.volume.level();
        m_state->tempo = hand.tempo.factor();
        m_state->transpose = hand.transpose.semitones();
        m_state->muted = hand.muted;
        m_state->solo = hand.solo;
        m_state->reverb = hand.reverb;
        m_state->chorus = hand.chorus;
        ++m_state->handsGiven;
    }
    float channelLevel(int channel) const override { return m_state->levels[channel & 15]; }
    std::string channelProgramName(int channel) const override { return m_state->programs[channel & 15]; }
    midi::OutputChoice output() const override { return m_state->output; }
    void setOutput(const midi::OutputChoice& choice) override
    {
        if (!m_state->outputError.empty())
            throw DeviceError(m_state->outputError);
        m_state->output = choice;
    }

private:

    std::shared_ptr<FakeDeviceState> m_state;
};

// The recording fake, refusing to open the paths in `unopenable` as the real device
// refuses a missing file or one that is not MIDI.
class PickyFakeDevice : public FakeDevice {
public:
    PickyFakeDevice(std::shared_ptr<FakeDeviceState> state, std::shared_ptr<std::set<std::string>> unopenable)
        : FakeDevice(state), m_state(std::move(state)), m_unopenable(std::move(unopenable))
    {
    }
    OpenedSong open(const std::string& fileName) override
    {
        if (m_unopenable->count(fileName)) {
            m_state->calls.push_back("open:" + fileName);
            throw DeviceError("Cannot open " + fileName);
        }
        return FakeDevice::open(fileName);
    }

private:
    std::shared_ptr<FakeDeviceState> m_state;
    std::shared_ptr<std::set<std::string>> m_unopenable;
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

// A factory for the player core that hands out fake devices sharing one state.
inline std::function<std::unique_ptr<Playback>()> fakeDeviceFactory(std::shared_ptr<FakeDeviceState> state)
{
    return [state] { return std::make_unique<FakeDevice>(state); };
}
