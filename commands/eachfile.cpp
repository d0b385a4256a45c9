#include "commands/commands.h"

#include <functional>
#include <ostream>

namespace {

using Command = std::function<int(const std::string&, std::ostream&, std::ostream&)>;

// One file as the command prints it; several each under a line that names the file, as
// head(1) heads them, with an empty line between them. A file that fails is said on err
// and the others go on.
int runForEachFile(const Command& command, const std::vector<std::string>& files, std::ostream& out,
                   std::ostream& err)
{
    if (files.size() == 1)
        return command(files.front(), out, err);
    int code = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << (i == 0 ? "" : "\n") << "==> " << files[i] << " <==\n" << std::flush;
        if (command(files[i], out, err) != 0)
            code = 1;
        out << std::flush;
    }
    return code;
}

} // namespace

int runInfoCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    return runInfoCommand(files, out, err, true);
}

int runInfoCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err, bool banksBeside)
{
    return runForEachFile(
        [banksBeside](const std::string& file, std::ostream& to, std::ostream& errors) {
            return runInfoCommand(file, to, errors, banksBeside);
        },
        files, out, err);
}

int runLyricsCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err)
{
    return runForEachFile(
        [](const std::string& file, std::ostream& to, std::ostream& errors) { return runLyricsCommand(file, to, errors); },
        files, out, err);
}
