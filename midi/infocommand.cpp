/*
 * Writes one line to err and returns 1 for any input.
 */
#include "midi/commands.h"

#include <ostream>

namespace midi {

int runInfoCommand(const std::string&, std::ostream&, std::ostream& err)
{
    err << "not built yet\n";
    return 1;
}

} // namespace midi
