#include "CommandChannel.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::string_view kNotConnected = "Please choose a com port first";

// A line whose second character is a dot: the reader is busy ("\n." once the
// reader's lines start with their line feed).
bool IsProgressLine(const std::string& line) {
    return line.size() >= 2 && line[1] == '.';
}

}  // namespace

CommandChannel::CommandChannel(IConsole& console, Writer writer)
    : console_(console), writer_(std::move(writer)) {}

void CommandChannel::SetCompletionListener(std::function<void()> listener) {
    completionListener_ = std::move(listener);
}

void CommandChannel::SetScanListener(std::function<void(bool running)> listener) {
    scanListener_ = std::move(listener);
}

bool CommandChannel::SendCommand(std::string_view text, bool clearConsole) {
    text = text.substr(0, text.find('\0'));
    if (!connected_) {
        AddConsoleLine(std::string(kNotConnected));
        return false;
    }
    completed_ = false;
    lineBuffer_.clear();
    exchangeLines_.clear();
    exchangeSelected_ = -1;
    exchangeOpen_ = true;
    ++exchangeSerial_;
    if (clearConsole && text != "\r") {
        console_.Reset();
    }
    if (scanRunning_) {
        Write("\r");
        scanRunning_ = false;
        if (scanListener_) {
            scanListener_(false);
        }
    }
    progress_ = 0;
    Write(text);
    return true;
}

void CommandChannel::Write(std::string_view bytes) {
    if (bytes.empty()) {
        return;  // a zero length means "up to the NUL" to the port: never pass it
    }
    log_.Add(ExchangeLog::Direction::Sent, std::string(bytes));
    if (writer_) {
        writer_(bytes.data(), bytes.size());
    }
}

std::size_t CommandChannel::OnSerialChar(const char* data, std::size_t length,
                                         bool stopAtCompletion) {
    const char* const end = data + length;
    const char* next = data;
    chunkTime_.reset();  // lines finished in one chunk arrived together: one clock reading
    while (next < end) {
        const auto* cr =
            static_cast<const char*>(std::memchr(next, '\r', static_cast<std::size_t>(end - next)));
        Append(next, cr != nullptr ? cr : end);
        if (cr == nullptr) {
            break;
        }
        next = cr + 1;
        if (FinishLine() && stopAtCompletion) {
            return static_cast<std::size_t>(next - data);
        }
    }
    return length;
}

// Appends bytes to the line buffer: zero bytes dropped, up to the line cap.
void CommandChannel::Append(const char* first, const char* last) {
    while (first < last && lineBuffer_.size() < kMaxLineBytes) {
        const auto* nul = static_cast<const char*>(
            std::memchr(first, '\0', static_cast<std::size_t>(last - first)));
        const char* runEnd = nul != nullptr ? nul : last;
        const std::size_t room = kMaxLineBytes - lineBuffer_.size();
        lineBuffer_.append(first, std::min(room, static_cast<std::size_t>(runEnd - first)));
        first = runEnd + (nul != nullptr ? 1 : 0);
    }
}

bool CommandChannel::FinishLine() {
    ++linesReceived_;
    const bool progress = IsProgressLine(lineBuffer_);
    if (progress) {
        if (progress_ != 0) {
            const int selected = console_.Selection();
            if (selected >= 0) {
                console_.DeleteLine(selected);
            }
        }
        AddLine((progress_ & 1) == 0 ? "\\" : "/");
        // Wraps rather than overflows; it only ever matters whether it is 0 and its parity.
        progress_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(progress_) + 1U);
    } else {
        AddLine(lineBuffer_);
    }
    console_.SetSelection(console_.Count() - 1);
    const bool completes = lineBuffer_.find("OK") != std::string::npos;
    if (exchangeOpen_) {
        AddExchangeLine(progress, completes);
    }
    if (!chunkTime_) {
        chunkTime_ = log_.NowUs();
    }
    log_.AddAtUs(ExchangeLog::Direction::Received, std::move(lineBuffer_), *chunkTime_);
    lineBuffer_.clear();
    if (completes) {
        completed_ = true;
        if (completionListener_) {
            completionListener_();
        }
    }
    return completes;
}

// Mirrors what the console just did with the finished line: a progress
// line after the first replaces the console's selected line (the line
// finished last) with the next spinner glyph; anything else is appended.
void CommandChannel::AddExchangeLine(bool progress, bool completes) {
    if (progress && progress_ != 1 && exchangeSelected_ >= 0) {
        exchangeLines_.erase(exchangeLines_.begin() + exchangeSelected_);
    }
    exchangeLines_.push_back(progress ? console_.Line(console_.Count() - 1) : lineBuffer_);
    if (exchangeLines_.size() > static_cast<std::size_t>(kMaxConsoleLines)) {
        exchangeLines_.pop_front();
    }
    exchangeSelected_ = static_cast<int>(exchangeLines_.size()) - 1;
    if (completes) {
        exchangeOpen_ = false;
    }
}

void CommandChannel::AddLine(const std::string& line) {
    console_.AddLine(line);
    const int excess = console_.Count() - kMaxConsoleLines;
    if (excess > 0) {
        console_.RemoveFront(excess);
    }
}

void CommandChannel::OnClear() {
    console_.Reset();
    exchangeSelected_ = -1;  // the console has no selection left to replace
}

int CommandChannel::ConsoleLineCount() const {
    return console_.Count();
}

std::string CommandChannel::ConsoleLine(int index) const {
    return console_.Line(index);
}

void CommandChannel::AddConsoleLine(const std::string& line) {
    AddLine(line);
    log_.Add(ExchangeLog::Direction::Local, line);
}
