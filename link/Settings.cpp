/*
 * Keeps an INI settings file as a vector of raw lines, so that every line Get and Set do not touch
 * is written back unchanged. Load reads the whole file and refuses it if it is too large or holds
 * control bytes. It then splits the text on LF and remembers whether any line ended in CR LF. Get,
 * Set and GetInt find sections and keys by scanning lines_ through FindSection, SectionEnd and
 * FindKey, which compare names while ignoring ASCII case. Save joins the lines with the remembered
 * line end and replaces the target through a temporary file and a rename. SettingsFilePath chooses
 * the file's location from the environment.
 */
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <pwd.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// FindSection and FindKey return this value as "not found", and SetSection's callers compare
// against it.
constexpr std::size_t npos = std::string::npos;

// Strips only spaces and tabs, at both ends, so "  a b\t" gives "a b" and an all-blank line gives
// an empty view. The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Lowercases only A to Z, so bytes above 127 must match exactly. Names of different lengths fail
// before any byte is compared.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// "[name]" gives name; anything else gives nullopt.
std::optional<std::string_view> SectionName(std::string_view line) {
    // Trims the outside and then the inside, so " [ net ] " gives "net". A bare "[]" gives an
    // empty name, not nullopt.
    line = Trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    return Trim(line.substr(1, line.size() - 2));
}

// A ';' or '#' counts even after leading blanks. FindKey relies on this, so a line such as ";
// port=5" is never taken for a key.
bool IsComment(std::string_view line) {
    line = Trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// Drops every CR and LF wherever it appears, not only at the ends, so one Set can never produce
// two lines.
std::string WithoutLineBreaks(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out;
}

std::string ErrnoText(int err) {
    return std::system_category().message(err);
}

}  // namespace

// Clears all state before opening the file, so a Load that fails leaves an empty document, as the
// header promises.
bool IniFile::Load(const std::string& path) {
    lines_.clear();
    crlf_ = false;
    error_.clear();

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = path + ": " + ErrnoText(errno);
        return false;
    }
    std::string text;
    char buffer[8192];
    bool tooLarge = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error_ = path + ": " + ErrnoText(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so the loop stops as soon as the limit is passed and never
        // holds more than one buffer beyond kMaxFileSize.
        if (text.size() > kMaxFileSize) {
            tooLarge = true;
            break;
        }
    }
    ::close(fd);
    if (tooLarge) {
        error_ = path + ": larger than " + std::to_string(kMaxFileSize) + " bytes";
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 are refused, apart from tab, CR and LF. Bytes of 0x80 and above
        // pass, so UTF-8 text loads.
        if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            error_ = path + ": not a text file";
            return false;
        }
    }

    std::size_t start = 0;
    // When start reaches the end the loop stops, so a final LF adds no empty line: "a\nb\n" and
    // "a\nb" both give the lines "a" and "b", and an empty file gives none.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool lastLine = end == npos;
        if (lastLine) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            // A single CR LF line is enough for Save to write CR LF after every line.
            crlf_ = true;
        }
        lines_.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool IniFile::Save(const std::string& path) const {
    error_.clear();
    std::error_code ec;
    fs::path target(path);
    // When the link cannot be resolved, target stays the link's own path.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) {
            target = resolved;  // write through the link, keep the link itself
        }
    }
    struct stat existing {};
    // Looks for any write bit at all (0222). A target that does not exist fails stat and skips
    // this check.
    if (::stat(target.c_str(), &existing) == 0 && (existing.st_mode & 0222) == 0) {
        // Renaming over it would succeed, but the user made it read-only.
        error_ = target.string() + ": the file is read-only";
        return false;
    }
    const fs::path folder = target.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) {
            error_ = folder.string() + ": " + ec.message();
            return false;
        }
    }
    std::string text;
    const char* eol = crlf_ ? "\r\n" : "\n";
    for (const std::string& line : lines_) {
        text += line;
        text += eol;
    }

    // The temporary file sits in the target's folder, so the rename stays on one file system.
    // mkostemp replaces the six X characters with a unique suffix.
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error_ = temp + ": " + ErrnoText(errno);
        return false;
    }
    struct stat old {};
    // Copies the permission, setuid, setgid and sticky bits of the file being replaced; a new file
    // gets 0644. fchmod is not affected by the umask.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as a failure, so the loop cannot spin forever.
        ok = put > 0;
        if (ok) {
            done += static_cast<std::size_t>(put);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is saved before close runs, so that close cannot overwrite the write or fsync error.
    // close runs even after an earlier failure, so the descriptor is always released.
    const int err = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        // If ok is still true here, it was rename that failed and errno is rename's; otherwise the
        // saved err is reported. In both cases the temporary file is removed.
        error_ = target.string() + ": " + ErrnoText(ok ? errno : err);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::size_t IniFile::FindSection(const std::string& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (name && SameName(*name, section)) {
            return i;
        }
    }
    return npos;
}

// Returns the index of the next header, or lines_.size() when none follows. Lines above the first
// header belong to no section.
std::size_t IniFile::SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && !SectionName(lines_[i])) {
        ++i;
    }
    return i;
}

// The key is the trimmed text before the first '=', so "Port = 5" matches "port". Comment lines
// and lines without '=' are passed over.
std::size_t IniFile::FindKey(std::size_t header, const std::string& key) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const std::string_view line = lines_[i];
        const auto equals = line.find('=');
        if (!IsComment(line) && equals != std::string_view::npos &&
            SameName(Trim(line.substr(0, equals)), key)) {
            return i;
        }
    }
    return npos;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
    const std::size_t header = FindSection(section);
    if (header == npos) {
        return std::nullopt;
    }
    const std::size_t at = FindKey(header, key);
    if (at == npos) {
        return std::nullopt;
    }
    const std::string_view line = lines_[at];
    // The value starts after the first '=', so "a=b=c" gives "b=c". Quotes are removed only when
    // both ends hold one; a lone '"' stays.
    std::string_view value = Trim(line.substr(line.find('=') + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string cleanSection = WithoutLineBreaks(section);
    const std::string cleanKey = WithoutLineBreaks(key);
    const std::string cleanValue = WithoutLineBreaks(value);
    std::size_t header = FindSection(cleanSection);
    if (header == npos) {
        // A blank line separates the new section from the previous one, unless the document is
        // empty or already ends in a blank line.
        if (!lines_.empty() && !Trim(lines_.back()).empty()) {
            lines_.emplace_back();
        }
        lines_.push_back("[" + cleanSection + "]");
        lines_.push_back(cleanKey + "=" + cleanValue);
        return;
    }
    const std::size_t at = FindKey(header, cleanKey);
    if (at != npos) {
        // Keep the key as it was spelt; only the value changes.
        const std::string& line = lines_[at];
        // Spacing around '=' is lost: "Port = 5" becomes "Port=7".
        lines_[at] = std::string(Trim(line.substr(0, line.find('=')))) + "=" + cleanValue;
        return;
    }
    // After the section's last non-blank line, before the blank lines that part it from the next.
    std::size_t insert = SectionEnd(header);
    // Example: header at 3, a key at 4, a blank line at 5 and the next header at 6. SectionEnd
    // gives 6, the loop steps back to 5, and the key goes in at 5, so the blank line stays. A
    // section made only of blank lines gets the key right after its header.
    while (insert > header + 1 && Trim(lines_[insert - 1]).empty()) {
        --insert;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert),
                  cleanKey + "=" + cleanValue);
}

int IniFile::GetInt(const std::string& section, const std::string& key, int fallback) const {
    const auto value = Get(section, key);
    if (!value || value->empty()) {
        return fallback;
    }
    // Windows' profile-integer read: blanks (already trimmed), a sign, then
    // as many digits as there are; "0x" starts hexadecimal digits. Whatever
    // follows the digits is ignored, and no digits at all read as 0.
    std::string_view text = *value;
    const bool negative = !text.empty() && text.front() == '-';
    // Only a lowercase "0x" switches to hexadecimal: "0x1F" reads as 31, but "0X1F" stops at the X
    // and reads as 0.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
        base = 16;
        text.remove_prefix(2);
    }
    // Past the range of an int, the nearest int: it is past the end of any
    // list, where Windows' wrap-around could land on an unrelated entry.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        // Capping at every step keeps magnitude * 16 well inside a long long. For example,
        // "99999999999" stops growing at 2147483648.
        magnitude = std::min(magnitude * base + digit, kLimit);
    }
    if (negative) {
        // The cap, kLimit, negated is exactly INT_MIN, so "-99999999999" gives -2147483648 and the
        // positive case gives 2147483647.
        return static_cast<int>(-magnitude);
    }
    return static_cast<int>(std::min(magnitude, kLimit - 1));
}

std::string SettingsFilePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored and the next rule is used.
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/Kestrix.ini";
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0') {
        home = env;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        // If the lookup fails or finds no entry, home stays empty and the returned path starts
        // with "/.config".
        if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
            home = found->pw_dir;
        }
    }
    return home + "/.config/Kestrix.ini";
}
