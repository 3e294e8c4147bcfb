// Recorded rows as a CSV file (RFC 4180: comma separated, CR LF line ends,
// fields with a comma, quote or line break quoted, quotes doubled). Each row
// goes out with one write and is flushed, so a run that is stopped or
// killed leaves whole rows behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace script {

class CsvWriter {
public:
    CsvWriter() = default;
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Creates (or empties) the file; false with `error` in words.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    // Writes the header before the first row.
    bool Write(const std::vector<std::string>& columns, const std::vector<std::string>& fields,
               std::string& error);
    void Close();

    static std::string Field(const std::string& text);
    static std::string Row(const std::vector<std::string>& fields);

private:
    bool Put(const std::string& bytes, std::string& error);

    std::FILE* file_ = nullptr;
    std::string path_;
    bool headerWritten_ = false;
};

}  // namespace script
