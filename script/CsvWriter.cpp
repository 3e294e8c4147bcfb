/*
 * Writes recorded rows to a CSV file through one FILE*. Open creates or empties the file and
 * resets the header flag, Write puts the header before the first row, and Close, which the
 * destructor also runs, closes it. Row joins the fields that Field makes, and Put writes and
 * flushes them, turning a failure into a message that names the path.
 */
#include "CsvWriter.h"

#include <cerrno>
#include <cstring>

namespace script {

CsvWriter::~CsvWriter() {
    Close();
}

bool CsvWriter::Open(const std::string& path, std::string& error) {
    // Closing first means reopening the same writer never leaves the previous file open.
    Close();
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    headerWritten_ = false;
    return true;
}

void CsvWriter::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string CsvWriter::Field(const std::string& text) {
    // A field that needs no quotes goes out unchanged; otherwise it is wrapped in quotes with each
    // quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string CsvWriter::Row(const std::vector<std::string>& fields) {
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        row += (i > 0 ? "," : "") + Field(fields[i]);
    }
    return row + "\r\n";
}

bool CsvWriter::Put(const std::string& bytes, std::string& error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        std::fflush(file_) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CsvWriter::Write(const std::vector<std::string>& columns,
                      const std::vector<std::string>& fields, std::string& error) {
    if (file_ == nullptr) {
        error = "no CSV file is open";
        return false;
    }
    // Header and first row in one write: a file never holds a header alone.
    std::string bytes = headerWritten_ ? std::string() : Row(columns);
    bytes += Row(fields);
    if (!Put(bytes, error)) {
        return false;
    }
    // Set only after a successful write, so a failed first row brings the header along again on
    // the next call.
    headerWritten_ = true;
    return true;
}

}  // namespace script
