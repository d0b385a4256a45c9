#pragma once

// The numbers of the MIDI protocol this program uses, named once: status bytes, the
// controllers it reads or sends, and the conversions between song time and frames.

#include <cstdint>

namespace midi {

inline constexpr int channelCount = 16;

// Status bytes. A channel message's status is its kind (the high nibble) with the channel.
namespace status {
inline constexpr std::uint8_t NoteOff = 0x80;
inline constexpr std::uint8_t NoteOn = 0x90;
inline constexpr std::uint8_t KeyPressure = 0xA0;
inline constexpr std::uint8_t ControlChange = 0xB0;
inline constexpr std::uint8_t ProgramChange = 0xC0;
inline constexpr std::uint8_t ChannelPressure = 0xD0;
inline constexpr std::uint8_t PitchBend = 0xE0;
inline constexpr std::uint8_t SysEx = 0xF0;
inline constexpr std::uint8_t SysExEnd = 0xF7;  // also the lead of escaped bytes in a file
inline constexpr std::uint8_t Meta = 0xFF;      // in a file only
} // namespace status

// The kind of a channel message (its status without the channel), and its channel.
constexpr std::uint8_t kindOf(std::uint8_t statusByte)
{
    return statusByte & 0xF0;
}
constexpr int channelOf(std::uint8_t statusByte)
{
    return statusByte & 0x0F;
}
constexpr std::uint8_t withChannel(std::uint8_t kind, int channel)
{
    return static_cast<std::uint8_t>(kind | (channel & 0x0F));
}
constexpr bool isNote(std::uint8_t statusByte)
{
    return kindOf(statusByte) == status::NoteOff || kindOf(statusByte) == status::NoteOn;
}
// A note-on of velocity 0 is a note-off.
constexpr bool isNoteOn(std::uint8_t statusByte, std::uint8_t velocity)
{
    return kindOf(statusByte) == status::NoteOn && velocity != 0;
}

// Controller numbers.
namespace cc {
inline constexpr std::uint8_t BankSelect = 0;
inline constexpr std::uint8_t DataEntry = 6;
inline constexpr std::uint8_t Volume = 7;
inline constexpr std::uint8_t BankSelectLsb = 32;
inline constexpr std::uint8_t DataEntryLsb = 38;
inline constexpr std::uint8_t Sustain = 64;
inline constexpr std::uint8_t Sostenuto = 66;
inline constexpr std::uint8_t NrpnLsb = 98;
inline constexpr std::uint8_t NrpnMsb = 99;
inline constexpr std::uint8_t RpnLsb = 100;
inline constexpr std::uint8_t RpnMsb = 101;
// RPG Maker marks where its music loops back to with this controller, on any channel.
inline constexpr std::uint8_t LoopStart = 111;
// EMIDI (Apogee's games) and XMI (the Miles Sound System) mark a loop with these: 116 starts it,
// its value the times it plays (0 for ever), 117 ends it.
inline constexpr std::uint8_t LoopFor = 116;
inline constexpr std::uint8_t LoopNext = 117;
// Channel mode messages.
inline constexpr std::uint8_t AllSoundOff = 120;
inline constexpr std::uint8_t ResetAllControllers = 121;
inline constexpr std::uint8_t AllNotesOff = 123;
} // namespace cc

// Song time and frames. Split into whole seconds and the rest, so that hours of song time
// at any rate cannot overflow 64 bits; frames round down.
inline constexpr std::int64_t nsPerSecond = 1'000'000'000;

constexpr std::int64_t rescale(std::int64_t value, std::int64_t from, std::int64_t to)
{
    return value / from * to + value % from * to / from;
}
constexpr std::int64_t framesOfNs(std::int64_t ns, std::int64_t rate)
{
    return rescale(ns, nsPerSecond, rate);
}
constexpr std::int64_t nsOfFrames(std::int64_t frames, std::int64_t rate)
{
    return rescale(frames, rate, nsPerSecond);
}

} // namespace midi
