/*
 * Carries the volume-control command line between one global and the settings store; a failed
 * write leaves the new text in the global.
 */
#include "player/mixersetting.h"

#include "platform/regstore.h"

QString MixerCommandLine;

const QString& loadMixerCommandLine()
{
    MixerCommandLine = ReadRegString(mixerKeyPath, mixerValueName, QString());
    return MixerCommandLine;
}

void storeMixerCommandLine(const QString& commandLine)
{
    MixerCommandLine = commandLine;
    WriteRegString(mixerKeyPath, mixerValueName, MixerCommandLine);
}
