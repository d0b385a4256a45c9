#include "player/playerapp.h"

int runPlayer(int&, char**, const std::string&, const DeviceOptions&)
{
    return 0;
}
