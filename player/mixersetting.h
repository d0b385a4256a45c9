#pragma once

#include <QString>

// The volume-control program's command line, shared by the main window and the settings
// dialog. GUI thread only.
extern QString MixerCommandLine;

inline const QString mixerKeyPath = QStringLiteral("Software\\Velmora\\Tonvik");
inline const QString mixerValueName = QStringLiteral("Mixer");

// Reads MixerCommandLine from the settings store (empty when the value is absent) and
// returns it. Throws RegistryError when the store cannot be read.
const QString& loadMixerCommandLine();

// Sets MixerCommandLine and writes it to the settings store. Throws RegistryError.
void storeMixerCommandLine(const QString& commandLine);
