/*
 * Builds a line by appending fixed text and the user's entries, tracking each entry separately and
 * whether any entry left Latin-1. Problem checks that first, then hands the line, limit and entry
 * views to CommandLineProblem. Send sends only when no problem is found.
 */
#include "CommandBuilder.h"

#include "CommandLine.h"
#include "ReaderHost.h"

namespace {

bool IsLatin1(const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() > 0xFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

QString ConsoleText(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

CommandBuilder::CommandBuilder(std::string_view command, std::size_t limit)
    : command_(command), limit_(limit) {}

CommandBuilder& CommandBuilder::Text(std::string_view fixed) {
    line_ += fixed;
    return *this;
}

CommandBuilder& CommandBuilder::Entry(const QString& entry) {
    // The flag is kept because the converted bytes alone would not show the lost characters.
    if (!IsLatin1(entry)) {
        outsideLatin1_ = true;
    }
    const QByteArray bytes = entry.toLatin1();
    // Entries are kept as owned strings so the views Problem builds point into storage that
    // outlives the check.
    entries_.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    line_ += entries_.back();
    return *this;
}

std::string CommandBuilder::Problem() const {
    if (outsideLatin1_) {
        return command_ + ": an entry holds a character that is not Latin-1 text; nothing was sent";
    }
    const std::vector<std::string_view> views(entries_.begin(), entries_.end());
    return CommandLineProblem(command_, line_, limit_, views);
}

// A refused line reaches only the console; the caller learns of it from the false result.
bool CommandBuilder::Send(IReaderHost& host) const {
    const std::string problem = Problem();
    if (!problem.empty()) {
        host.AddConsoleLine(problem);
        return false;
    }
    host.SendCommand(line_, true);
    return true;
}
