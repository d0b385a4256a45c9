#pragma once

#include <QString>

// A reason as the program's messages take it, inside their own sentences: without the blanks
// around it and without its closing full stops.
inline QString withoutFullStop(QString reason)
{
    reason = reason.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}
