#pragma once

#include <QString>

// The volume-control program's command line, shared by the main window and the settings
// dialog; read from and written to the settings store.
extern QString MixerCommandLine;

inline const QString mixerKeyPath = QStringLiteral("Software\\Velmora\\Tonvik");
inline const QString mixerValueName = QStringLiteral("Mixer");
