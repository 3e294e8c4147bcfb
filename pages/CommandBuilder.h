// Builds one command line from fixed pieces and the user's entries. Entries
// go out exactly as typed, one byte per character, so text outside Latin-1
// cannot be sent; such a line is refused like an overlong one (CommandLine.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class IReaderHost;

// Reply text read from the console, for a control: one character per byte,
// so it goes back on the wire unchanged.
QString ConsoleText(std::string_view bytes);

class CommandBuilder {
public:
    // `command` names the button in refusals; `limit` is the longest line
    // the reader takes, terminator included.
    CommandBuilder(std::string_view command, std::size_t limit);

    CommandBuilder& Text(std::string_view fixed);
    CommandBuilder& Entry(const QString& entry);

    const std::string& Line() const { return line_; }
    // Why the line may not be sent (the console line to show), or empty.
    std::string Problem() const;
    // Sends the line with the console cleared, or shows the problem in the
    // console and sends nothing. Returns whether the line went out.
    bool Send(IReaderHost& host) const;

private:
    std::string command_;
    std::size_t limit_;
    std::string line_;
    std::vector<std::string> entries_;
    bool outsideLatin1_ = false;
};
