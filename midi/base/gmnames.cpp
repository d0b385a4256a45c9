/*
 * Turns program numbers into display names from two constant tables, one indexed directly and one
 * searched by number. Neither lookup can fail or allocate: the returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include "midi/base/gmnames.h"

#include <array>
#include <utility>

namespace midi {

namespace {

// The position is the program number, so the order must not change. With four names a row,
// "Violin" opens the eleventh row and is program 40. A name left out would shift all later ones
// and leave an empty view at the end.
constexpr std::array<std::string_view, 128> programNames = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

// Kit numbers have gaps, so each is stored with its name. The first entry doubles as the fallback
// in gmDrumKitName and must stay first.
constexpr std::array<std::pair<int, std::string_view>, 9> drumKits = {{
    {0, "Standard Kit"}, {8, "Room Kit"}, {16, "Power Kit"}, {24, "Electronic Kit"}, {25, "TR-808 Kit"},
    {32, "Jazz Kit"}, {40, "Brush Kit"}, {48, "Orchestra Kit"}, {56, "SFX Kit"},
}};

} // namespace

std::string_view gmProgramName(int program)
{
    // Keeping the low seven bits holds the index within the 128 entries for any int: 128 wraps to
    // 0, and -1 gives 127.
    return programNames[static_cast<std::size_t>(program & 0x7F)];
}

std::string_view gmDrumKitName(int program)
{
    // Only an exact number matches: 25 finds "TR-808 Kit", while 26 runs through the table and
    // falls to the first entry, not to the nearest lower kit.
    for (const auto& [number, name] : drumKits)
        if (number == program)
            return name;
    return drumKits.front().second;
}

} // namespace midi
