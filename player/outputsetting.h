#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where the songs sound, as the settings dialog shows it and the settings store keeps it.
struct OutputChoice {
    QString soundFont;  // empty: the system's General MIDI SoundFont
    QString midiOut;    // empty: the built-in synthesiser; "jack": our own JACK port left
                        // unconnected; else a JACK MIDI input port's full name ("client:port")
    QString startReset = QStringLiteral("gm");  // "none", "gm", "gs" or "xg": sent when a song plays from its start
    bool operator==(const OutputChoice&) const = default;
};

// The stored values, beside "Mixer" under mixerKeyPath.
inline const QString soundFontValueName = QStringLiteral("SoundFont");
inline const QString midiOutValueName = QStringLiteral("MidiOut");
inline const QString startResetValueName = QStringLiteral("StartReset");

// midiOut's value for our own JACK port that nothing is connected to.
inline const QString unconnectedJackPort = QStringLiteral("jack");

// The resets a song may start with, in the order the dialog lists them.
inline const QStringList startResets = {QStringLiteral("none"), QStringLiteral("gm"), QStringLiteral("gs"),
                                        QStringLiteral("xg")};

// Reads the choice from the settings store: a missing value gives the default, a reset not
// among startResets (letter case aside) gives "gm". Throws RegistryError.
OutputChoice loadOutputChoice();

// Writes the three values in one replacement of the store's file. Throws RegistryError.
void storeOutputChoice(const OutputChoice& choice);

// What the settings dialog asks of the application, which owns the engine. Any of them may be
// empty; the dialog then does without: the stored choice as the current one, no SoundFont
// path for the default, no JACK ports, every SoundFont accepted and every choice applied.
struct OutputHooks {
    // What plays now: the stored choice, unless the command line overrode it for this run.
    std::function<OutputChoice()> current;
    // The SoundFont used when soundFont is empty, for the dialog's label; "" when unknown.
    std::function<QString()> defaultSoundFont;
    // The full names of the JACK MIDI input ports; nullopt when no JACK server runs.
    std::function<std::optional<QStringList>()> listPorts;
    // "" when the SoundFont loads, else the reason it does not.
    std::function<QString(const QString& path)> checkSoundFont;
    // Switches the output to the choice; "" when it did, else the reason it failed.
    std::function<QString(const OutputChoice&)> apply;
};
