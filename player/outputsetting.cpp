/*
 * Moves the output choice between its struct and three values under mixerKeyPath; store errors
 * pass to the caller.
 */
#include "player/outputsetting.h"

#include "platform/regstore.h"
#include "player/mixersetting.h"

OutputChoice loadOutputChoice()
{
    OutputChoice choice;
    choice.soundFont = ReadRegString(mixerKeyPath, soundFontValueName, QString());
    choice.midiOut = ReadRegString(mixerKeyPath, midiOutValueName, QString());
    // Lower-cased before the lookup, so a stored "GS" counts as "gs"; an unlisted word leaves the
    // struct's default.
    const QString reset = ReadRegString(mixerKeyPath, startResetValueName, choice.startReset).toLower();
    if (startResets.contains(reset))
        choice.startReset = reset;
    return choice;
}

void storeOutputChoice(const OutputChoice& choice)
{
    WriteRegStrings(mixerKeyPath, {{soundFontValueName, choice.soundFont},
                                   {midiOutValueName, choice.midiOut},
                                   {startResetValueName, choice.startReset}});
}
