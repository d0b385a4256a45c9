#pragma once

// The settings file as the tests read and write it themselves, through the store, by the
// names and in the forms users' files have them: what the player writes must stay readable
// by the next start and by earlier versions.
#include "platform/regstore.h"

#include <QString>

inline const QString storeKeyPath = QStringLiteral("Software\\Velmora\\Tonvik");
inline const QString mixerValueName = QStringLiteral("Mixer");
