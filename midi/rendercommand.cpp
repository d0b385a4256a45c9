/*
 * Ignores its three string arguments, writes one message to err and returns 1.
 */
#include "midi/commands.h"

#include <ostream>

namespace midi {

int runRenderCommand(const std::string&, const std::string&, const std::string&, std::ostream& err)
{
    err << "not built yet\n";
    return 1;
}

} // namespace midi
