#pragma once

#include <string>

struct stat;

namespace midi {

// What a path names, told by its type alone: a file is read, anything else is refused
// before it is opened. Opening a named pipe blocks until a writer comes, and opening some
// devices does something (a tape rewinds).
enum class FileKind { File, Missing, Folder, NamedPipe, Device, Other };

// The kind of what the path names, following links; Missing when stat() fails.
FileKind fileKindOf(const std::string& path);
FileKind fileKindOf(const struct stat& info);

// What a path of this kind is, for a message: "a named pipe, not a file"; empty for File
// and Missing, which opening the path itself tells apart.
std::string notAFileText(FileKind kind);

} // namespace midi
