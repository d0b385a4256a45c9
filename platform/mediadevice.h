#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The device error. Its message is plain words with no trailing ".".
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the device control drives: the real sequencer device, or a fake in tests.
// Times are milliseconds from the start of the song.
class MediaDevice {
public:
    virtual ~MediaDevice() = default;
    // Opens a file, or the device with no song when fileName is empty. Throws DeviceError.
    virtual void open(const std::string& fileName) = 0;
    virtual void close() = 0;
    // Starts playing from the current position, or from fromMs; returns at once.
    // false: the device refused.
    virtual bool play(std::optional<std::int64_t> fromMs) = 0;
    virtual bool pause() = 0;       // returns once paused
    virtual bool resume() = 0;
    virtual bool stop() = 0;        // returns once silent; keeps the position
    virtual bool seekToStart() = 0;
    // Moves to a place in the song: a playing song plays on from there, a paused one stays
    // paused there; a stopped one does not move (false).
    virtual bool seekMs(std::int64_t ms) = 0;
    virtual int mode() const = 0;   // PlayerMode
    virtual std::int64_t positionMs() const = 0;
    virtual std::int64_t lengthMs() const = 0;
};
