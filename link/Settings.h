// The settings file "Kestrix.ini": a small INI reader and writer that keeps
// every section and key it does not know and writes atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class IniFile {
public:
    // Files larger than this are not read (Load fails).
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

    // Reads `path`. A missing, unreadable, oversized or garbled (binary) file
    // gives an empty document (Load returns false, error() says why);
    // nothing throws. Lines it does not understand are kept as they are.
    bool Load(const std::string& path);
    // Writes to a temporary file beside `path` and renames it over `path`,
    // creating the folder when missing. Line ends follow the loaded file.
    // A file without any write permission is left alone (Save fails).
    bool Save(const std::string& path) const;

    // Section and key names compare without regard to ASCII case; the first
    // matching key of the first matching section counts. A value in double
    // quotes loses them.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Replaces the key's value in place, or adds the key at the end of its
    // section, or adds the section at the end. Line breaks in any of the
    // three are dropped.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    // The value as Windows reads a profile integer: an optional sign, then the
    // leading decimal digits (hexadecimal after "0x"); the rest of the value
    // is ignored ("2a" and "1 ;x" read as 2 and 1), and a value with no
    // digits reads as 0. A number beyond an int's range reads as the nearest
    // int. `fallback` only when the key is missing or its value empty.
    int GetInt(const std::string& section, const std::string& key, int fallback) const;

    const std::string& error() const { return error_; }

private:
    // Line index of the section header, or npos.
    std::size_t FindSection(const std::string& section) const;
    // Line index of the key within the section starting after `header`, or npos.
    std::size_t FindKey(std::size_t header, const std::string& key) const;
    std::size_t SectionEnd(std::size_t header) const;  // index after its last line

    std::vector<std::string> lines_;  // file kept line by line, so unknown parts survive
    bool crlf_ = false;               // the loaded file ended its lines with CR LF
    mutable std::string error_;
};

// $XDG_CONFIG_HOME/Kestrix.ini, or ~/.config/Kestrix.ini ($XDG_CONFIG_HOME
// counts only when it is an absolute path; HOME falls back to the password
// database).
std::string SettingsFilePath();
