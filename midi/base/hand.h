#pragma once

#include "midi/base/midibytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The listener's own hand on the music: the volume, the tempo, the transposition, and each
// channel's mute and solo. Every range and step is named here and nowhere else. The values
// travel as the types below, which only their one clamping function makes: whoever takes
// one (the core, the device, the engine, the sequencer) knows it is in range and clamps
// nothing again.
namespace midi::hand {

// The volume, in percent of the player's full level; keys move it by volumeStep.
inline constexpr int minVolume = 0;
inline constexpr int maxVolume = 100;
inline constexpr int volumeStep = 5;

// The tempo, in percent of the song's own; keys and the remote move it by tempoStep.
inline constexpr int minTempo = 50;
inline constexpr int maxTempo = 200;
inline constexpr int plainTempo = 100;
inline constexpr int tempoStep = 5;
// A percentage of the listener's (volume or tempo) as a factor: 100 is 1.0.
constexpr double factorOf(int percent) { return percent / 100.0; }
// The tempo range as factors of the song's own tempo (a render's --tempo, the remote's Rate).
inline constexpr double minTempoFactor = factorOf(minTempo);
inline constexpr double maxTempoFactor = factorOf(maxTempo);

// The transposition, in semitones either way; drum parts never move.
inline constexpr int maxTranspose = 12;

class Volume {
public:
    constexpr Volume() = default;  // full
    // The volume nearest to percent.
    static constexpr Volume nearest(int percent) { return Volume(std::clamp(percent, minVolume, maxVolume)); }
    // The volume nearest to a level of 0..1 (a remote's); a number that is none (NaN,
    // infinite) is the full volume.
    static Volume nearestLevel(double level)
    {
        if (!std::isfinite(level))
            return Volume();
        return Volume(static_cast<int>(std::lround(std::clamp(level, 0.0, 1.0) * 100)));
    }
    constexpr int percent() const { return m_percent; }
    // 0..1, as a gain on the player's full level.
    constexpr double level() const { return m_percent / 100.0; }
    bool operator==(const Volume&) const = default;

private:
    constexpr explicit Volume(int percent) : m_percent(percent) {}
    int m_percent = maxVolume;
};

class Tempo {
public:
    constexpr Tempo() = default;  // the song's own
    // The step nearest to percent: what the keys, the remote and the stored songs give.
    static constexpr Tempo nearestStep(int percent)
    {
        const int clamped = std::clamp(percent, minTempo, maxTempo);
        return Tempo(factorOf((clamped + tempoStep / 2) / tempoStep * tempoStep));
    }
    // The factor nearest to factor, any factor within the range (a render's --tempo); a
    // number that is none (NaN, infinite) is the song's own tempo.
    static Tempo nearest(double factor)
    {
        if (!std::isfinite(factor))
            return Tempo();
        return Tempo(std::clamp(factor, minTempoFactor, maxTempoFactor));
    }
    // A factor of the song's own tempo: the song advances factor of its frames a frame.
    constexpr double factor() const { return m_factor; }
    int percent() const { return static_cast<int>(std::lround(m_factor * 100)); }
    bool operator==(const Tempo&) const = default;

private:
    constexpr explicit Tempo(double factor) : m_factor(factor) {}
    double m_factor = 1.0;
};

class Transpose {
public:
    constexpr Transpose() = default;
    static constexpr Transpose nearest(int semitones)
    {
        return Transpose(std::clamp(semitones, -maxTranspose, maxTranspose));
    }
    constexpr int semitones() const { return m_semitones; }
    bool operator==(const Transpose&) const = default;

private:
    constexpr explicit Transpose(int semitones) : m_semitones(semitones) {}
    int m_semitones = 0;
};

// Reverb and chorus: each on or off, with a level in percent of the strongest offered. The
// defaults are FluidSynth 2.4's: its reverb as before, and its chorus at under a third of
// the level 2.3 and older sounded (0.6 where 2.3 has 2.0), which lay thick on many songs.
inline constexpr int maxEffectLevel = 100;

class Effect {
public:
    constexpr Effect() = default;  // off
    static constexpr Effect nearest(bool on, int percent)
    {
        return Effect(on, std::clamp(percent, 0, maxEffectLevel));
    }
    constexpr bool on() const { return m_on; }
    constexpr int percent() const { return m_percent; }
    bool operator==(const Effect&) const = default;

private:
    constexpr Effect(bool on, int percent) : m_on(on), m_percent(percent) {}
    bool m_on = false;
    int m_percent = 0;
};

inline constexpr Effect defaultReverb = Effect::nearest(true, 90);
inline constexpr Effect defaultChorus = Effect::nearest(true, 30);

// A set of channels: bit c for channel c. A channel outside 0..15 is in no set and changes
// none.
using Channels = std::uint16_t;
constexpr Channels bit(int channel)
{
    return channel >= 0 && channel < channelCount ? static_cast<Channels>(1u << channel) : Channels{0};
}
constexpr bool has(Channels channels, int channel)
{
    return (channels & bit(channel)) != 0;
}
constexpr Channels with(Channels channels, int channel, bool on)
{
    return static_cast<Channels>(on ? channels | bit(channel) : channels & ~bit(channel));
}

} // namespace midi::hand
