// The presets a song will select, worked out as FluidSynth selects them: bank-select modes,
// GM, GS and XG resets, the GS rhythm part, FluidSynth's substitutes for missing presets,
// and the channels' power-on presets.
#include "midi/synth/presetplan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace midi {
namespace {

// A song built message by message, all at time 0 in order.
class SongMaker {
public:
    // Channels count from 0, so 9 is the drum channel. A channel above 15 would spill into the
    // upper four bits, which hold the kind of message.
    SongMaker& cc(int channel, int number, int value) { return add(0xB0 | channel, number, value); }
    SongMaker& program(int channel, int number) { return add(0xC0 | channel, number, 0); }
    SongMaker& note(int channel, int key) { return add(0x90 | channel, key, 100); }
    SongMaker& sysex(std::vector<std::uint8_t> body)
    {
        // Callers leave out the leading 0xF0, which the event carries as its status, and the
        // closing 0xF7, which is added here to the function's own copy.
        body.push_back(0xF7);
        Event event;
        event.status = 0xF0;
        // The offset has to be taken before the insert below; after it, the size would already
        // point past this message.
        event.dataOffset = static_cast<std::uint32_t>(m_song.sysexData.size());
        event.dataLength = static_cast<std::uint32_t>(body.size());
        m_song.sysexData.insert(m_song.sysexData.end(), body.begin(), body.end());
        m_song.events.push_back(event);
        return *this;
    }
    SongMaker& gmOn() { return sysex({0x7E, 0x7F, 0x09, 0x01}); }
    // The last byte is the checksum of address and value: 0x40 + 0x00 + 0x7F + 0x00 is 0xBF, its
    // low seven bits are 0x3F, and 0x80 - 0x3F is 0x41. The device byte is not in the sum, so a
    // message for device 0x11 differs in its device alone and its checksum still holds.
    SongMaker& gsReset(std::uint8_t device = 0x10) { return sysex({0x41, device, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}); }
    SongMaker& xgOn() { return sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}); }
    // GS "use for rhythm part" for a part (1 = channel 1, ... 0 = channel 10).
    SongMaker& rhythmPart(int part, int value)
    {
        // The same checksum, worked out because part and value vary: rhythmPart(2, 1) sums 0x40 +
        // 0x12 + 0x15 + 1 to 0x68, so the message ends in 0x18.
        const int address[3] = {0x40, 0x10 | part, 0x15};
        const int sum = address[0] + address[1] + address[2] + value;
        return sysex({0x41, 0x10, 0x42, 0x12, static_cast<std::uint8_t>(address[0]),
                      static_cast<std::uint8_t>(address[1]), static_cast<std::uint8_t>(address[2]),
                      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(0x80 - (sum & 0x7F))});
    }
    const Song& song() const { return m_song; }

private:
    SongMaker& add(int status, int data1, int data2)
    {
        Event event;
        event.status = static_cast<std::uint8_t>(status);
        event.data1 = static_cast<std::uint8_t>(data1);
        event.data2 = static_cast<std::uint8_t>(data2);
        m_song.events.push_back(event);
        return *this;
    }
    Song m_song;
};

// A SoundFont with a piano and a lead in bank 0, their variations in bank 8, and two kits.
const std::set<PresetId> soundFont = {{0, 0}, {0, 19}, {0, 25}, {0, 80}, {8, 80}, {128, 0}, {128, 25}};

// The planner learns what the SoundFont holds only through this callback, so the substitutes a
// case expects follow from what the set above lacks.
std::vector<PresetId> plan(const SongMaker& maker)
{
    return presetsOfSong(maker.song(), [](int bank, int program) { return soundFont.count({bank, program}) > 0; });
}

// The presets are compared as a list, so they must stand in ascending order of bank, then program,
// without duplicates.
struct Case {
    const char* label;
    SongMaker song;
    std::vector<PresetId> presets;
};

class PresetPlan : public testing::TestWithParam<Case> {
};

TEST_P(PresetPlan, ListsWhatFluidSynthWillSelect)
{
    EXPECT_EQ(plan(GetParam().song), GetParam().presets) << GetParam().label;
}

// Each list holds {0, 0} and {128, 0}, the power-on presets of the melodic channels and the drum
// channel, even when the song replaces them before a note. A substitute that is already listed
// adds nothing: program 33 is missing in banks 8 and 0, falls back to the piano, and leaves just
// the two.
const Case cases[] = {
    {"power-on presets alone", SongMaker().note(0, 60), {{0, 0}, {128, 0}}},
    {"GS: controller 0 is the bank", SongMaker().cc(0, 0, 8).program(0, 80), {{0, 0}, {8, 80}, {128, 0}}},
    {"GS: controller 32 does nothing", SongMaker().cc(0, 32, 8).program(0, 80), {{0, 0}, {0, 80}, {128, 0}}},
    {"the drum channel ignores bank select", SongMaker().cc(9, 0, 8).program(9, 25), {{0, 0}, {128, 0}, {128, 25}}},
    {"the drum kit leaves kit 0 before its first note", SongMaker().program(9, 25).note(9, 36),
     {{0, 0}, {128, 0}, {128, 25}}},
    {"a missing variation: the same program in bank 0", SongMaker().cc(0, 0, 8).program(0, 19),
     {{0, 0}, {0, 19}, {128, 0}}},
    {"a missing program: the piano", SongMaker().cc(0, 0, 8).program(0, 33), {{0, 0}, {128, 0}}},
    {"a missing kit: kit 0", SongMaker().program(9, 40), {{0, 0}, {128, 0}}},
    {"GM System On: bank select ignored", SongMaker().gmOn().cc(0, 0, 8).program(0, 80),
     {{0, 0}, {0, 80}, {128, 0}}},
    {"GM On then GS Reset: bank select again", SongMaker().gmOn().gsReset().cc(0, 0, 8).program(0, 80),
     {{0, 0}, {8, 80}, {128, 0}}},
    {"a GS Reset for another device is ignored", SongMaker().gmOn().gsReset(0x11).cc(0, 0, 8).program(0, 80),
     {{0, 0}, {0, 80}, {128, 0}}},
    {"a reset puts the bank back", SongMaker().cc(0, 0, 8).gsReset().program(0, 80),
     {{0, 0}, {0, 80}, {128, 0}}},
    {"XG: controller 32 is the bank", SongMaker().xgOn().cc(0, 0, 0).cc(0, 32, 8).program(0, 80),
     {{0, 0}, {8, 80}, {128, 0}}},
    {"XG: controller 0 of 127 makes drums", SongMaker().xgOn().cc(3, 0, 127).program(3, 25),
     {{0, 0}, {128, 0}, {128, 25}}},
    {"GS rhythm part: channel 2 plays drums", SongMaker().rhythmPart(2, 1).program(1, 25),
     {{0, 0}, {128, 0}, {128, 25}}},
};

// No name function is given, so the tests are numbered and the label shows up in the failure
// message instead.
INSTANTIATE_TEST_SUITE_P(Songs, PresetPlan, testing::ValuesIn(cases));

} // namespace
} // namespace midi
