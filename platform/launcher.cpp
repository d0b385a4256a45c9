#include "platform/launcher.h"

void launchCommandLine(const QString&) {}
