#pragma once

#include "core/outputsetting.h"

#include <QString>

#include <stdexcept>

// The volume-control program's command line, shared by the main window and the settings
// dialog, which read it from the stored settings (Settings::mixerCommandLine). GUI thread only.
extern QString MixerCommandLine;

// What the settings dialog shows, and may store, while no volume control is chosen.
inline const QString mixerNotDefined = QStringLiteral("-- not defined --");

// Starts the volume control: the chosen command line, or, while none is chosen (empty, or
// mixerNotDefined), the first of the desktop's usual volume controls that is installed. The
// stored choice stays as it is. Throws VolumeControlError, saying why, when nothing started.
void startVolumeControl(const QString& commandLine);

class VolumeControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
