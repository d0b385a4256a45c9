#pragma once

#include "midi/base/song.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace midi {

// The reset a MIDI port is sent before a song plays from its start: none, or the system
// message that puts a General MIDI, Roland GS or Yamaha XG module in its power-on state.
enum class StartReset { None, GM, GS, XG };
// Every reset, in the order above: the order lists offer them in.
inline constexpr StartReset allStartResets[] = {StartReset::None, StartReset::GM, StartReset::GS, StartReset::XG};

// "none", "gm", "gs", "xg" (any letter case); nullopt for anything else.
std::optional<StartReset> parseStartReset(std::string_view text);
std::string_view startResetName(StartReset reset);
// The whole SysEx, F0 to F7; empty for None.
std::span<const std::uint8_t> startResetMessage(StartReset reset);

// Whether a SysEx (its body, without the F0) is a reset: GM or GM2 System On, GS Reset or
// System Mode Set, XG System On, for any device.
bool isSystemReset(std::span<const std::uint8_t> body) noexcept;

// True when the song sends a reset of its own (GM or GM2 System On, GS Reset or System Mode
// Set, XG System On) before its first note.
bool opensWithReset(const Song& song);

} // namespace midi
