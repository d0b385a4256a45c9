#pragma once

#include "midi/base/shorttext.h"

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

// A title, name or text as it is shown or handed on: at most midi::maxShownChars characters,
// cut before a character, never between the two halves of a surrogate pair.
inline QString shownText(const QString& text)
{
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            continue;
        if (++characters > static_cast<qsizetype>(midi::maxShownChars))
            return text.left(i);
    }
    return text;
}
