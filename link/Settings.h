// The settings file "Kestrix.ini": a small INI reader and writer that keeps
// every section and key it does not know and writes atomically.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

class IniFile {
public:
    // Reads `path`. A missing, unreadable or garbled file gives an empty
    // document (Load returns false, error() says why); nothing throws.
    bool Load(const std::string& path);
    // Writes to a temporary file beside `path` and renames it over `path`.
    bool Save(const std::string& path) const;

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    int GetInt(const std::string& section, const std::string& key, int fallback) const;

    const std::string& error() const { return error_; }

private:
    // implementation detail: the link helper fills this in
    std::vector<std::string> lines_;  // file kept line by line, so unknown parts survive
    std::string error_;
};

// $XDG_CONFIG_HOME/Kestrix.ini, or ~/.config/Kestrix.ini.
std::string SettingsFilePath();
