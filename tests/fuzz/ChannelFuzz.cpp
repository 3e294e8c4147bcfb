// The command channel's byte handling against a model written straight from
// its rules, one byte at a time: received bytes in arbitrary pieces (with and
// without stopping at the completion line, as a waiting page has them),
// sends, Clear, local lines, the link going down and a running scan, in any
// order. After every step the console, its selection, the flags, the line
// buffer, the line count and every byte written must agree.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "CommandChannel.h"
#include "Console.h"
#include "FuzzInput.h"

namespace {

// The rules, plainly: CR ends a line, NUL is dropped, a line keeps its first
// kMaxLineBytes bytes; a line whose second character is '.' shows as a
// spinner glyph that replaces the selected line (except the first after a
// send); a line holding "OK" completes.
struct Model {
    std::deque<std::string> lines;
    int selection = -1;
    std::string buffer;
    bool completed = false;
    bool connected = true;
    std::uint32_t progress = 0;
    std::uint64_t finished = 0;
    bool scanning = false;
    std::string wire;
    // Since the last send cleared the console, nothing but reply lines went
    // into it: the exchange's lines must be exactly the console's.
    bool consoleIsExchange = false;

    void Add(const std::string& line) {
        lines.push_back(line);
        if (lines.size() > static_cast<std::size_t>(CommandChannel::kMaxConsoleLines)) {
            lines.pop_front();
            selection = selection < 1 ? -1 : selection - 1;
        }
    }

    void Receive(char c) {
        if (c != '\r') {
            if (c != '\0' && buffer.size() < CommandChannel::kMaxLineBytes) {
                buffer.push_back(c);
            }
            return;
        }
        ++finished;
        if (buffer.size() >= 2 && buffer[1] == '.') {
            if (progress != 0 && selection >= 0) {
                lines.erase(lines.begin() + selection);
                selection = -1;
            }
            Add(progress % 2 == 0 ? "\\" : "/");
            ++progress;
        } else {
            Add(buffer);
        }
        selection = static_cast<int>(lines.size()) - 1;
        if (buffer.find("OK") != std::string::npos) {
            completed = true;
        }
        buffer.clear();
    }

    void Send(std::string text, bool clear) {
        text = text.substr(0, text.find('\0'));
        if (!connected) {
            Add("Please choose a com port first");
            consoleIsExchange = false;
            return;
        }
        completed = false;
        buffer.clear();
        if (clear && text != "\r") {
            lines.clear();
            selection = -1;
        }
        if (scanning) {
            wire += '\r';
            scanning = false;
        }
        consoleIsExchange = clear && text != "\r";
        progress = 0;
        wire += text;
    }
};

struct Subject {
    PlainConsole console;
    std::string wire;
    CommandChannel channel{console, [this](const char* data, std::size_t length) {
                               FUZZ_CHECK(length > 0);
                               wire.append(data, length);
                           }};
    Subject() { channel.SetConnected(true); }
};

void Compare(const Subject& s, const Model& m) {
    FUZZ_CHECK(s.channel.ConsoleLineCount() <= CommandChannel::kMaxConsoleLines);
    FUZZ_CHECK(s.channel.ConsoleLineCount() == static_cast<int>(m.lines.size()));
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        FUZZ_CHECK(s.channel.ConsoleLine(static_cast<int>(i)) == m.lines[i]);
    }
    FUZZ_CHECK(s.console.Selection() == m.selection);
    FUZZ_CHECK(s.console.Selection() < s.console.Count());
    FUZZ_CHECK(s.channel.Completed() == m.completed);
    FUZZ_CHECK(static_cast<std::uint32_t>(s.channel.ProgressCounter()) == m.progress);
    FUZZ_CHECK(s.channel.LineBuffer() == m.buffer);
    FUZZ_CHECK(s.channel.LineBuffer().size() <= CommandChannel::kMaxLineBytes);
    FUZZ_CHECK(s.channel.LinesReceived() == m.finished);
    FUZZ_CHECK(s.wire == m.wire);
    FUZZ_CHECK(s.channel.ScanRunning() == m.scanning);
    const std::deque<std::string>& exchange = s.channel.ExchangeLines();
    FUZZ_CHECK(exchange.size() <= static_cast<std::size_t>(CommandChannel::kMaxConsoleLines));
    if (m.consoleIsExchange && !m.completed && m.lines.size() < CommandChannel::kMaxConsoleLines) {
        FUZZ_CHECK(exchange.size() == m.lines.size());
        for (std::size_t i = 0; i < exchange.size(); ++i) {
            FUZZ_CHECK(exchange[i] == m.lines[i]);
        }
    }
}

// Hands `bytes` to the channel in pieces. When stopping at the completion
// line, the rest of a piece is handed in again, as the window does once the
// waiting page has read the console.
void Feed(Subject& s, Model& m, const std::string& bytes, fuzz::Cuts cuts, bool stop) {
    for (const char c : bytes) {
        m.Receive(c);
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        std::string_view piece = rest.substr(0, cuts.Next());
        rest.remove_prefix(piece.size());
        while (!piece.empty()) {
            const std::size_t used = s.channel.OnSerialChar(piece.data(), piece.size(), stop);
            FUZZ_CHECK(used > 0 && used <= piece.size());
            FUZZ_CHECK(used == piece.size() || (stop && s.channel.Completed()));
            piece.remove_prefix(used);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    Subject s;
    Model m;
    while (!in.Empty()) {
        switch (in.Byte() % 8) {
            case 0:
            case 1:
            case 2: {
                const std::uint32_t cut = in.Byte();
                Feed(s, m, in.Bytes(512), fuzz::Cuts(cut), (cut & 0x80) != 0);
                break;
            }
            case 3: {
                const std::string text = in.Bytes(40);
                const bool clear = in.Bool();
                s.channel.SendCommand(text, clear);
                m.Send(text, clear);
                break;
            }
            case 4:
                s.channel.OnClear();
                m.lines.clear();
                m.selection = -1;
                m.consoleIsExchange = false;
                break;
            case 5:
                m.connected = !m.connected;
                s.channel.SetConnected(m.connected);
                break;
            case 6:
                // A scan started: the next send stops it first.
                s.channel.SetScanRunning(true);
                m.scanning = true;
                break;
            case 7: {
                // A long run without CR, to reach the line cap.
                const char byte = static_cast<char>(in.Byte());
                const std::size_t length = 1024 * in.Upto(80);
                Feed(s, m, std::string(length, byte), fuzz::Cuts(in.Byte()), false);
                const std::string local = in.Bytes(16);
                s.channel.AddConsoleLine(local);
                m.Add(local);
                m.consoleIsExchange = false;
                break;
            }
        }
        Compare(s, m);
    }
    return 0;
}
