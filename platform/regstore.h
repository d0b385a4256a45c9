#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

// The settings store: one INI file per user. The key path "Software\Velmora\Tonvik" is the
// file $XDG_CONFIG_HOME/Velmora/Tonvik.conf (~/.config/... when the variable is unset),
// looked up at each call; its values are top-level keys. Values are texts stored with one
// trailing NUL, in Qt's notation ("@String(...)"). A line written by hand, such as
// Mixer=/usr/bin/mixer "a b", c;d, is read exactly as it stands after the '=' and its
// blanks: quotes, commas, backslashes, '#' and ';' included. Writing changes the value's
// own line only, and writes through a symbolic link into the link's target.
// GUI thread only; every call opens and closes the file.

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the value up to its first NUL, or defaultValue when it is absent. Creates the
// key's folder when it is missing. Throws RegistryError when the file cannot be read or
// parsed, or when the value is not a text.
QString ReadRegString(const QString& keyPath, const QString& valueName,
                      const QString& defaultValue);

// Stores text followed by one NUL, keeping every other line of the file byte for byte; the
// file (a link's target, in the target's own folder, with its permissions) is replaced
// atomically, so a failed write leaves the old one intact. Throws RegistryError.
void WriteRegString(const QString& keyPath, const QString& valueName, const QString& text);

// Stores several values (name, text) as WriteRegString stores one, in one replacement of the
// file: either all of them are written or none. A value whose line is missing is added at the
// end of the general section, in the order given. The error names the value that could not
// be set (the first one when the file as a whole could not be written). Throws RegistryError.
void WriteRegStrings(const QString& keyPath, const QList<QPair<QString, QString>>& values);

// A list of texts: what was stored as a list comes back entry by entry; a text stored as
// WriteRegString stores it (with its NUL) gives its lines, as lists were once stored, one
// entry a line; any other text is one entry. Empty when the value is absent. Throws
// RegistryError as ReadRegString does.
QStringList ReadRegStringList(const QString& keyPath, const QString& valueName);

// Stores several values as WriteRegStrings does, each a QString (stored as WriteRegString
// stores it) or a QStringList, stored in Qt's notation for a list, which keeps every entry
// whole, line breaks and commas included. Throws RegistryError.
void WriteRegValues(const QString& keyPath, const QList<QPair<QString, QVariant>>& values);
