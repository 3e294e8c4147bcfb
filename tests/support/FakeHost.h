// A page host for unit tests: the real command channel over a plain console,
// with the board replaced by scripted replies. What a page writes is kept
// byte for byte; a reply scripted for a command line is handed to the
// channel when the page waits (or at once for pages that do not wait).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandChannel.h"
#include "Console.h"
#include "ReaderHost.h"
#include "ReaderSession.h"

class FakeHost : public IReaderHost {
public:
    FakeHost()
        : channel_(console_, [this](const char* d, std::size_t n) { wire_.emplace_back(d, n); }) {
        channel_.SetConnected(true);
        channel_.SetScanListener([this](bool running) {
            if (onScanState) {
                onScanState(running);
            }
        });
    }

    // The reply the board gives to `line` (terminator included), e.g.
    // Reply("a -anticol 1\r", "UID CL1: 88041A2B\r\nOK\r\n").
    void Reply(const std::string& line, const std::string& bytes) { replies_[line] = bytes; }
    // Received bytes handed in at the next wait, whatever was sent.
    void Receive(const std::string& bytes) { pending_.push_back(bytes); }

    // Everything written to the port, one entry per write.
    const std::vector<std::string>& Wire() const { return wire_; }
    void ClearWire() { wire_.clear(); }
    CommandChannel& Channel() { return channel_; }
    // Called when the scan state changes, as the window shows it on the page.
    std::function<void(bool running)> onScanState;
    const std::vector<int>& Pauses() const { return pauses_; }
    const std::vector<std::pair<std::string, std::string>>& Boxes() const { return boxes_; }
    const std::vector<int>& Waits() const { return waits_; }
    void SetConnected(bool connected) { channel_.SetConnected(connected); }

    bool SendCommand(std::string_view text, bool clearConsole) override {
        const std::size_t before = wire_.size();
        const bool sent = channel_.SendCommand(text, clearConsole);
        if (wire_.size() == before) {
            return sent;  // refused (or nothing to write)
        }
        auto it = replies_.find(std::string(text));
        if (it != replies_.end()) {
            pending_.push_back(it->second);
        }
        return sent;
    }
    // Like the window: the send, then the wait; the reply lines are the
    // channel's, however the wait ended.
    ExchangeResult Exchange(std::string_view line, int timeoutMs, bool clearConsole) override {
        if (!SendCommand(line, clearConsole)) {
            return ExchangeResult{ExchangeEnd::Refused, {}};
        }
        ExchangeResult result;
        if (AwaitCompletion(timeoutMs)) {
            result.end = ExchangeEnd::Completed;
        } else if (!Connected()) {
            result.end = ExchangeEnd::LinkLost;
        } else {
            result.end = Closing() ? ExchangeEnd::Cancelled : ExchangeEnd::TimedOut;
        }
        result.lines.assign(channel_.ExchangeLines().begin(), channel_.ExchangeLines().end());
        return result;
    }
    int ConsoleLineCount() const { return channel_.ConsoleLineCount(); }
    std::string ConsoleLine(int index) const { return channel_.ConsoleLine(index); }
    bool Completed() const { return channel_.Completed(); }
    bool Connected() const override { return channel_.Connected(); }
    bool ScanRunning() const override { return channel_.ScanRunning(); }
    void SetScanRunning(bool running) override {
        if (running != channel_.ScanRunning()) {
            channel_.SetScanRunning(running);
            if (onScanState) {
                onScanState(running);
            }
        }
    }
    // Hands scripted replies to the channel (see Exchange).
    virtual bool AwaitCompletion(int timeoutMs) {
        waits_.push_back(timeoutMs);
        // Like the window: a chunk is handled up to the byte that completes;
        // the rest waits until the page has read the console.
        while (!channel_.Completed() && !pending_.empty()) {
            std::string& chunk = pending_.front();
            const std::size_t used = channel_.OnSerialChar(chunk.data(), chunk.size(), true);
            chunk.erase(0, used);
            if (chunk.empty()) {
                pending_.pop_front();
            }
        }
        return channel_.Completed();
    }
    bool Waiting() const override { return false; }
    bool Closing() const override { return false; }
    void AddConsoleLine(const std::string& line) override { channel_.AddConsoleLine(line); }
    void BlockingPause(int ms) override {
        pauses_.push_back(ms);  // bytes stay pending, as during a real blocking pause
    }
    void MessageBox(const std::string& caption, const std::string& text, bool) override {
        boxes_.emplace_back(caption, text);
    }

    // Hands every pending byte to the channel (as after a handler returns).
    void DeliverAll() {
        while (!pending_.empty()) {
            const std::string chunk = pending_.front();
            pending_.pop_front();
            channel_.OnSerialChar(chunk.data(), chunk.size());
        }
    }

private:
    PlainConsole console_;
    CommandChannel channel_;
    std::vector<std::string> wire_;
    std::map<std::string, std::string> replies_;
    std::deque<std::string> pending_;
    std::vector<int> pauses_;
    std::vector<int> waits_;
    std::vector<std::pair<std::string, std::string>> boxes_;
};
