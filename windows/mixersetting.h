#pragma once

#include "core/outputsetting.h"

#include <QString>

#include <stdexcept>

// The volume-control program's command line, shared by the main window and the settings
// dialog. GUI thread only.
extern QString MixerCommandLine;

inline const QString mixerValueName = QStringLiteral("Mixer");
// What the settings dialog shows, and may store, while no volume control is chosen.
inline const QString mixerNotDefined = QStringLiteral("-- not defined --");

// Reads MixerCommandLine from the settings store (empty when the value is absent) and
// returns it. Throws RegistryError when the store cannot be read.
const QString& loadMixerCommandLine();

// Sets MixerCommandLine and writes it to the settings store. Throws RegistryError.
void storeMixerCommandLine(const QString& commandLine);

// Starts the volume control: the chosen command line, or, while none is chosen (empty, or
// mixerNotDefined), the first of the desktop's usual volume controls that is installed. The
// stored choice stays as it is. Throws VolumeControlError, saying why, when nothing started.
void startVolumeControl(const QString& commandLine);

class VolumeControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
