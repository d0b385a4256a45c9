#include "platform/regstore.h"

QString ReadRegString(const QString&, const QString&, const QString& defaultValue)
{
    return defaultValue;
}

void WriteRegString(const QString&, const QString&, const QString&) {}
