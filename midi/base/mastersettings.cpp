#include "midi/base/mastersettings.h"

#include "midi/base/midibytes.h"
#include "midi/base/midireset.h"

#include <algorithm>

namespace midi {

namespace {

// The device id the synthesiser answers to, and the one for all devices.
constexpr std::uint8_t ourDevice = 0x10;
constexpr std::uint8_t allDevices = 0x7F;

constexpr int fourteenBits(std::uint8_t lsb, std::uint8_t msb)
{
    return (msb & 0x7F) << 7 | (lsb & 0x7F);
}

// A 14-bit value around its centre 0x2000 as -1..+1.
constexpr double centred(int value)
{
    return value >= 0x2000 ? (value - 0x2000) / 8191.0 : (value - 0x2000) / 8192.0;
}

// GS and XG begin their block of master parameters alike: four nibbles of tuning at offsets
// 0..3 (0x400 is A = 440 Hz, a step is a tenth of a cent), then the volume at 4 (0..127).
// The key shift (0x40 none, 0x28..0x58 is -24..+24) is at 5 in GS and at 6 in XG; GS has its
// master pan at 6 (1..127, 64 the centre).
struct Layout {
    int volume;
    int keyShift;
    int pan;  // -1: none
};
constexpr Layout gsLayout{4, 5, 6};
constexpr Layout xgLayout{4, 6, -1};

// Data bytes written from offset first of the block of master parameters, one after the
// other, as a GS data set or an XG parameter change writes them. The tuning counts only
// when all four of its nibbles come in the same message.
void writeBlock(MasterSettings& settings, const Layout& layout, int first, std::span<const std::uint8_t> data)
{
    const auto at = [&](int offset) -> int {
        const int index = offset - first;
        return index >= 0 && index < static_cast<int>(data.size()) ? data[static_cast<std::size_t>(index)] & 0x7F
                                                                    : -1;
    };
    if (at(0) >= 0 && at(3) >= 0) {
        const int tune = (at(0) & 0x0F) << 12 | (at(1) & 0x0F) << 8 | (at(2) & 0x0F) << 4 | (at(3) & 0x0F);
        settings.fineCents = (std::min(tune, 0x7FF) - 0x400) / 10.0;
    }
    if (const int volume = at(layout.volume); volume >= 0)
        settings.volume = volume / 127.0;
    if (const int shift = at(layout.keyShift); shift >= 0)
        settings.coarseSemitones = std::clamp(shift, 0x28, 0x58) - 0x40;
    if (const int pan = layout.pan >= 0 ? at(layout.pan) : -1; pan >= 0)
        settings.balance = (std::max(pan, 1) - 0x40) / 63.0;
}

} // namespace

bool applyMasterSysEx(MasterSettings& settings, std::span<const std::uint8_t> body) noexcept
{
    if (!body.empty() && body.back() == status::SysExEnd)
        body = body.first(body.size() - 1);
    if (body.size() < 4 || (body[1] != ourDevice && body[1] != allDevices))
        return false;
    if (isSystemReset(body)
        || (body[0] == 0x43 && body[2] == 0x4C && body.size() == 7 && body[3] == 0 && body[4] == 0
            && body[5] == 0x7F && body[6] == 0)) {
        settings = {};  // a reset, or XG's All Parameter Reset
        return true;
    }
    const std::uint8_t maker = body[0];
    if (maker == 0x7F && body[2] == 0x04 && body.size() == 6) {
        // Universal Real Time, device control: LSB then MSB.
        const int value = fourteenBits(body[4], body[5]);
        switch (body[3]) {
        case 0x01:
            settings.volume = value / 16383.0;
            return true;
        case 0x02:
            settings.balance = centred(value);
            return true;
        case 0x03:
            settings.fineCents = centred(value) * 100;
            return true;
        case 0x04:
            settings.coarseSemitones = (body[5] & 0x7F) - 0x40;  // the LSB is not used
            return true;
        default:
            return false;
        }
    }
    if (maker == 0x41 && body.size() >= 9 && body[2] == 0x42 && body[3] == 0x12) {
        // GS data set: a three-byte address, data, and a checksum that makes their sum 0
        // modulo 128.
        int sum = 0;
        for (std::size_t i = 4; i < body.size(); ++i)
            sum += body[i];
        if ((sum & 0x7F) != 0 || body[4] != 0x40 || body[5] != 0x00 || body[6] > 0x06)
            return false;
        writeBlock(settings, gsLayout, body[6], body.subspan(7, body.size() - 8));
        return true;
    }
    if (maker == 0x43 && body.size() >= 7 && body[2] == 0x4C && body[3] == 0x00 && body[4] == 0x00
        && body[5] <= 0x06) {
        // XG parameter change: a three-byte address and the data.
        writeBlock(settings, xgLayout, body[5], body.subspan(6));
        return true;
    }
    return false;
}

} // namespace midi
