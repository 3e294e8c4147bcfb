// The simulated board's command interpreter, bytes in: however the bytes
// are cut up, the board does and says the same; every command line it takes
// is at most its line length and ends at its terminator; and without faults
// switched on it prints whole CR LF lines in which "OK" only ever stands as
// the completion line itself, which is what the tool relies on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Board.h"
#include "FuzzInput.h"

namespace {

using sim::Board;
using sim::Clock;

struct Heard {
    std::string output;
    std::vector<std::string> entries;

    void Take(const sim::BoardOutput& out) {
        if (out.lfForEarlierEntry) {
            FUZZ_CHECK(!entries.empty() && entries.back().ends_with('\r'));
            entries.back().push_back('\n');
        }
        for (const auto& entry : out.entries) {
            entries.push_back(entry);
        }
        for (const auto& piece : out.pieces) {
            output += piece.bytes;
        }
    }
    void Take(const std::vector<sim::Piece>& pieces) {
        for (const auto& piece : pieces) {
            output += piece.bytes;
        }
    }
};

void CheckLines(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);  // every line is whole
        const std::string_view line(output.data() + start, end - start);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
        FUZZ_CHECK(line.find("OK") == std::string_view::npos || line == "OK");
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t switches = in.Byte();
    const std::uint32_t cut = in.Byte();
    sim::Faults faults;
    faults.withholdOk = (switches & 1) != 0;
    faults.okInsideWord = (switches & 2) != 0;
    faults.insertNulAndHighBytes = (switches & 4) != 0;
    faults.floodProgress = (switches & 8) != 0;
    const std::string bytes = in.Rest();

    Board whole;
    Board cutUp;
    whole.SetFaults(faults);
    cutUp.SetFaults(faults);
    const Clock::time_point start{std::chrono::hours(1)};
    Heard heardWhole;
    Heard heardCut;
    heardWhole.Take(whole.Receive(bytes, start));
    fuzz::Cuts cuts(cut);
    for (std::string_view rest = bytes; !rest.empty();) {
        const std::string_view piece = rest.substr(0, cuts.Next());
        rest.remove_prefix(piece.size());
        heardCut.Take(cutUp.Receive(piece, start));
    }
    // A scan left running goes on talking as time passes.
    for (int tick = 1; tick <= 3; ++tick) {
        const Clock::time_point now = start + tick * Board::kTick;
        FUZZ_CHECK(whole.Scanning() == cutUp.Scanning());
        heardWhole.Take(whole.Tick(now));
        heardCut.Take(cutUp.Tick(now));
    }

    FUZZ_CHECK(heardWhole.output == heardCut.output);
    FUZZ_CHECK(heardWhole.entries == heardCut.entries);
    for (const std::string& entry : heardWhole.entries) {
        const std::size_t cr = entry.find('\r');
        FUZZ_CHECK(cr != std::string::npos && cr <= Board::kMaxLine);
        FUZZ_CHECK(entry.size() == cr + 1 || (entry.size() == cr + 2 && entry.back() == '\n'));
    }
    if ((switches & 7) == 0) {
        CheckLines(heardWhole.output);
    }
    return 0;
}
