/*
 * Converts a start reset between its name, its enum value and its SysEx bytes, and recognises
 * resets already in a song. The name lookups index one table by enum value. The song scan hands
 * each SysEx body to the byte matcher, and stops at the first note or reset.
 */
#include "midi/base/midireset.h"

#include "midi/base/midibytes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace midi {

namespace {

constexpr std::array<std::uint8_t, 6> gmSystemOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
// The byte before F7 is Roland's checksum: 40 + 00 + 7F + 00 is BF, whose low seven bits are 3F,
// and 80 - 3F gives 41.
constexpr std::array<std::uint8_t, 11> gsReset{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
constexpr std::array<std::uint8_t, 9> xgSystemOn{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

// Must stay in StartReset's order, since positions are cast to and from the enum.
constexpr std::array names{std::string_view("none"), std::string_view("gm"), std::string_view("gs"),
                           std::string_view("xg")};

} // namespace

std::optional<StartReset> parseStartReset(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower == names[i])
            return static_cast<StartReset>(i);
    return std::nullopt;
}

std::string_view startResetName(StartReset reset)
{
    return names[static_cast<std::size_t>(reset)];
}

// The span views a constant with static storage, so it stays valid after the call.
std::span<const std::uint8_t> startResetMessage(StartReset reset)
{
    switch (reset) {
    case StartReset::None:
        return {};
    case StartReset::GM:
        return gmSystemOn;
    case StartReset::GS:
        return gsReset;
    case StartReset::XG:
        return xgSystemOn;
    }
    return {};
}

bool isSystemReset(std::span<const std::uint8_t> body) noexcept
{
    if (body.size() >= 4 && body[0] == 0x7E && body[2] == 0x09 && (body[3] == 0x01 || body[3] == 0x03))
        return true;  // GM / GM2 System On, any device
    // body[1], the device, is not compared; nor is body[7], so either mode value of System Mode
    // Set matches.
    if (body.size() >= 8 && body[0] == 0x41 && body[2] == 0x42 && body[3] == 0x12) {
        // GS Reset (40 00 7F) or System Mode Set (00 00 7F), any device
        const bool gs = body[4] == 0x40 && body[5] == 0x00 && body[6] == 0x7F;
        const bool mode = body[4] == 0x00 && body[5] == 0x00 && body[6] == 0x7F;
        return gs || mode;
    }
    // XG System On: 43 1n 4C 00 00 7E 00
    return body.size() >= 7 && body[0] == 0x43 && (body[1] & 0xF0) == 0x10 && body[2] == 0x4C
           && body[3] == 0x00 && body[4] == 0x00 && body[5] == 0x7E && body[6] == 0x00;
}

bool opensWithReset(const Song& song)
{
    for (const Event& event : song.events) {
        if (isNoteOn(event.status, event.data2))
            return false;
        if (event.status == status::SysEx && isSystemReset(sysexOf(song, event)))
            return true;
    }
    // Reached when the song has neither a note nor a reset.
    return false;
}

} // namespace midi
