#pragma once

#include <cstdint>
#include <span>

namespace midi {

// What a song may set for a whole synthesiser rather than for a channel: its tuning, its
// volume and its balance. The General MIDI 2 device-control messages (Universal Real Time
// SysEx 7F dev 04 01..04) set them, and so do their Roland GS counterparts (Master Tune,
// Master Volume, Master Key-Shift, Master Pan at 40 00 00..06) and Yamaha XG's (Master Tune,
// Master Volume, Transpose at 00 00 00..06). A module keeps one value of each, whichever
// message set it last; a GM, GM2, GS or XG reset puts them all back.
struct MasterSettings {
    double fineCents = 0;     // the tuning of every channel, -100..+100 cents (XG: to +102.3)
    int coarseSemitones = 0;  // the key shift of every channel but the drum parts
    double volume = 1;        // 0..1, an amplitude factor
    double balance = 0;       // -1 only the left side .. 0 both .. +1 only the right
    bool operator==(const MasterSettings&) const = default;
};

// Follows one SysEx (its body, without F0; a closing F7 may be there or not) addressed to
// device 16 or to all devices. Returns true when it is one of the messages above or a reset,
// which may have changed the settings; anything else leaves them alone. A GS message whose
// checksum is wrong is left out, as a GS module leaves it out.
bool applyMasterSysEx(MasterSettings& settings, std::span<const std::uint8_t> body) noexcept;

// The gain of each side for a balance: the side it leans away from falls, the other stays.
constexpr double leftGainOf(double balance) { return balance > 0 ? 1 - balance : 1; }
constexpr double rightGainOf(double balance) { return balance < 0 ? 1 + balance : 1; }

} // namespace midi
