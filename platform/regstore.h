#pragma once

#include <QString>
#include <stdexcept>

// The settings store: one INI file per user ($XDG_CONFIG_HOME/Velmora/Tonvik.conf for the
// key path "Software\Velmora\Tonvik"). Values are texts stored with one trailing NUL.

class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the value up to its first NUL, or defaultValue when it is absent.
// Throws RegistryError.
QString ReadRegString(const QString& keyPath, const QString& valueName,
                      const QString& defaultValue);

// Stores text followed by one NUL; the file is replaced atomically. Throws RegistryError.
void WriteRegString(const QString& keyPath, const QString& valueName, const QString& text);
