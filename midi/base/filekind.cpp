#include "midi/base/filekind.h"

#include <sys/stat.h>

namespace midi {

FileKind fileKindOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return FileKind::Missing;
    return fileKindOf(info);
}

FileKind fileKindOf(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return FileKind::File;
    if (S_ISDIR(info.st_mode))
        return FileKind::Folder;
    if (S_ISFIFO(info.st_mode))
        return FileKind::NamedPipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return FileKind::Device;
    return FileKind::Other;
}

std::string notAFileText(FileKind kind)
{
    switch (kind) {
    case FileKind::File:
    case FileKind::Missing:
        return {};
    case FileKind::Folder:
        return "a folder, not a file";
    case FileKind::NamedPipe:
        return "a named pipe, not a file";
    case FileKind::Device:
        return "a device, not a file";
    case FileKind::Other:
        break;
    }
    return "not a regular file";
}

} // namespace midi
