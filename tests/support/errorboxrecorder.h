#pragma once

#include "platform/errorbox.h"

#include <QString>
#include <QStringList>

// Records the error boxes instead of showing them.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
    {
        setErrorBoxHandler([this](const QString& text) { boxes << text; });
    }
    ~ErrorBoxRecorder() { setErrorBoxHandler({}); }

    QStringList boxes;
};
