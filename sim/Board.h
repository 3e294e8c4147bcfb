// The reader board's command interpreter as a pure class: received bytes in,
// reply bytes out, with the time passed in for the scan's progress ticks. No
// threads, no I/O; SimulatedReader runs it on a pseudo-terminal.
//
// Wire rules: the board does not echo. A command line ends at "\r"; a "\n"
// right after the "\r" belongs to the same line (so "\r" and "\r\n" both end a
// command). Every reply line ends in "\r\n"; a reply ends with the line "OK",
// and no other line the board prints contains "OK". A rejected command prints
// one "ERR: ..." line and no "OK". An empty line stops a running scan and
// otherwise prints nothing; any other command line also ends a running scan
// before it runs. A line longer than 4 KiB is discarded up to its end and
// answered with one error line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Field.h"
#include "Responder.h"
#include "Scenario.h"
#include "SimulatedReader.h"

namespace sim {

class Board : public Responder {
public:
    static constexpr std::size_t kMaxLine = LineFramer::kMaxLine;
    static constexpr std::chrono::milliseconds kTick{100};  // scan progress period
    static constexpr int kFloodBatch = 64;                  // progress lines per tick when flooding
    static constexpr const char* kBanner =
        "Orvanel NFC reader simulator, firmware 1.0.0 (simulated board)";

    explicit Board(Scenario scenario = DefaultScenario());

    void SetFaults(const Faults& faults) override { faults_ = faults; }
    void SetReplyDelay(std::chrono::milliseconds delay) { replyDelay_ = delay; }

    BoardOutput Receive(std::string_view bytes, Clock::time_point now) override;
    // When the running scan wants its next progress line; nullopt when no scan runs.
    std::optional<Clock::time_point> NextTick() const override;
    // The scan's output due at `now` (nothing when none is due).
    std::vector<Piece> Tick(Clock::time_point now) override;

    bool Scanning() const { return scan_.has_value(); }
    const Field& field() const { return field_; }

private:
    struct Reply {
        std::vector<std::string> lines;
        bool completed = true;
        void Line(std::string text) { lines.push_back(std::move(text)); }
        void Error(const std::string& why) {
            lines.push_back("ERR: " + why);
            completed = false;
        }
    };
    using Args = std::vector<std::string_view>;
    using Handler = void (*)(Board&, const Args&, Reply&, Clock::time_point);
    struct Command {
        const char* word;
        const char* option;  // nullptr: the word alone
        bool noArguments;    // anything after the option is a bad argument
        bool needsField;     // talks to cards: refused while the RF field is off
        Handler handler;
    };
    struct Scan {
        bool engineer = false;  // "scan -l": reports the cards at every wake-up
        unsigned mask = 0;
        long ticks = 0;
        Clock::time_point next;
    };
    static const Command kCommands[];

    void Execute(std::string_view line, bool overlong, Clock::time_point now,
                 std::vector<Piece>& out);
    void Emit(const Reply& reply, std::vector<Piece>& out, bool withholdOk = false) const;
    std::string Decorate(const std::string& line) const;

    void Mode(char technology, Reply& reply);
    void GetUidA(Reply& reply);
    void RequestA(bool wakeUp, Reply& reply);
    void Anticol(const Args& args, Reply& reply);
    void Select(const Args& args, Reply& reply);
    void T2tRead(const Args& args, Reply& reply);
    void T2tWrite(const Args& args, Reply& reply);
    void Transceive(char technology, const Args& args, Reply& reply);
    std::vector<Bytes> RequestB(bool wakeUp, Reply& reply);
    void HaltOrAttribB(bool halt, const Args& args, Reply& reply);
    void Inventory(bool sixteenSlots, Reply& reply);
    void Quiet(const Args& args, Reply& reply);
    void ReadV(const Args& args, Reply& reply);
    void WriteV(const Args& args, Reply& reply);
    void Classic(bool write, const Args& args, Reply& reply);
    void PowerMode(const Args& args, Reply& reply);
    void WakeUpTime(const Args& args, Reply& reply);
    void StartScan(bool engineer, const Args& args, Reply& reply, Clock::time_point now);
    void RegRead(const Args& args, Reply& reply);
    void RegWrite(const Args& args, Reply& reply);
    void SetupEntry(char technology, const Args& args, Reply& reply);
    std::optional<int> Sector(std::string_view arg) const;
    std::optional<std::uint32_t> Address(int sector, std::string_view arg) const;
    void ResetRegisters();
    std::vector<std::string> Detections() const;

    Field field_;
    Faults faults_;
    std::chrono::milliseconds replyDelay_{0};

    LineFramer framer_;

    // The reader chip.
    std::array<std::array<std::uint8_t, 64>, 2> registers_{};
    // Setup table: technology 'a' or 'b' -> (sector, register) -> value, loaded by "x -setup".
    std::map<char, std::map<std::pair<int, std::uint32_t>, std::uint8_t>> setup_;
    std::string powerMode_ = "sleep";
    unsigned wakeUpMs_ = 500;
    std::optional<Scan> scan_;
};

}  // namespace sim
