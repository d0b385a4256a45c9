/*
 * Starts a volume control from the given command line or from a search of the desktop's usual
 * ones; the start helpers answer with a reason, empty on success, and any other becomes the thrown
 * error's text.
 */
#include "windows/mixersetting.h"

#include "platform/launcher.h"

#include <QStringList>

QString MixerCommandLine;

void startVolumeControl(const QString& commandLine)
{
    const auto fail = [](const QString& message) {
        throw VolumeControlError(message.toLocal8Bit().toStdString());
    };
    const QString chosen = commandLine.trimmed();
    // Trimming serves this test alone: a line of only blanks counts as no choice.
    if (chosen.isEmpty() || chosen == mixerNotDefined) {
        QStringList program = findDesktopVolumeControl();
        if (program.isEmpty()) {
            QStringList names;
            for (const QStringList& known : desktopVolumeControls())
                names << known.first();
            // This throws, so takeFirst below never meets an empty list.
            fail(QStringLiteral("No volume control is chosen, and none of %1 is installed: "
                                "choose one in Settings").arg(names.join(QStringLiteral(", "))));
        }
        // Taking the path off leaves just the arguments in program.
        const QString path = program.takeFirst();
        const QString reason = tryStartProgram(path, program);
        if (!reason.isEmpty())
            fail(QStringLiteral("Cannot start the volume control %1: %2").arg(path, reason));
        return;
    }
    const QString reason = tryStartCommandLine(commandLine);
    if (!reason.isEmpty())
        fail(QStringLiteral("Cannot start the volume control %1: %2").arg(commandLine, reason));
}
