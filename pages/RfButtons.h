// RF Off, RF Rst and Scan UID, which every protocol page offers (the
// ISO15693 page without Scan UID). The pages differ only in the reader
// mode's set-up line sent after the reset and in their line ends.
#pragma once

#include <string_view>

class ProtocolPage;
class IReaderHost;

struct RfLines {
    std::string_view off;
    std::string_view reset;
    std::string_view setup;    // sent after the reset's pause
    std::string_view scanUid;  // empty: the page has no Scan UID
};

// The type A lines, used by both the ISO14443A and the Crypto_M page.
inline constexpr RfLines kTypeARfLines{"rf -off\r", "rf -reset\r", "a -setup\r", "a -getuid\r"};

class RfButtons {
public:
    static constexpr int kRfOffId = 1018;
    static constexpr int kRfRstId = 1017;
    static constexpr int kScanUidId = 1011;
    static constexpr int kResetPauseMs = 100;

    RfButtons(IReaderHost& host, const RfLines& lines) : host_(host), lines_(lines) {}

    void OnRfOff() const;
    // The reset, a blocking pause, then the set-up line. The reset's reply
    // is handled only after the handler returns, behind the second send's
    // clearing, so the console then shows the replies to both.
    void OnRfRst() const;
    void OnScanUid() const;

    // Connects the page's RF Off, RF Rst and, where the lines have one,
    // Scan UID buttons. This object must live as long as the page (it is
    // one of the page's members).
    void Connect(ProtocolPage& page) const;

private:
    IReaderHost& host_;
    RfLines lines_;
};
