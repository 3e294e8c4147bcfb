// The pages' reading of replies and their check of command lines: the
// helpers that cut a UID or PUPI out of a reply line, against plain
// reference results for any line, key and sizes; the three readings the
// pages make (anticollision, type B request, inventory) on whatever a board
// sends; and the refusal of lines the reader cannot take.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandChannel.h"
#include "CommandLine.h"
#include "Console.h"
#include "FuzzInput.h"
#include "ReaderSession.h"
#include "Reply.h"

namespace {

bool Within(const std::string& part, const std::string& whole) {
    return whole.find(part) != std::string::npos;
}

void CheckCutting(fuzz::Input& in) {
    const std::size_t count = in.Upto(SIZE_MAX);
    const std::size_t skip = in.Upto(SIZE_MAX);
    const std::string key = in.Bytes(8);
    const std::string line = in.Bytes(300);

    const std::string last = LastChars(line, count);
    FUZZ_CHECK(last == line.substr(line.size() - std::min(count, line.size())));

    const std::optional<std::string> after = AfterKey(line, key, skip, count);
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        FUZZ_CHECK(!after.has_value());
    } else {
        FUZZ_CHECK(after.has_value());
        const std::size_t keyEnd = at + key.size();  // within the line
        const std::size_t room = line.size() - keyEnd;
        const std::string expected =
            skip >= room ? std::string() : line.substr(keyEnd + skip, count);
        FUZZ_CHECK(*after == expected);
    }
}

void CheckReadings(fuzz::Input& in) {
    PlainConsole console;
    CommandChannel channel(console, [](const char*, std::size_t) {});
    channel.SetConnected(true);
    channel.SendCommand("a -anticol 1\r", true);
    const std::string reply = in.Bytes(2048);
    channel.OnSerialChar(reply.data(), reply.size(), in.Bool());
    ExchangeResult result;
    result.end = channel.Completed() ? ExchangeEnd::Completed : ExchangeEnd::TimedOut;
    result.lines.assign(channel.ExchangeLines().begin(), channel.ExchangeLines().end());

    // Anticollision: the last 8 characters of the line before the "OK" line.
    // Type B request: the 8 characters after "ATQB: " in that line.
    if (const auto before = LineBeforeCompletion(result)) {
        FUZZ_CHECK(result.Completed() && result.lines.size() >= 2);
        FUZZ_CHECK(*before == result.lines[result.lines.size() - 2]);
        // The completion line as the console shows it: its text, or the
        // spinner glyph when it is also a progress line ("O.OK").
        const std::string& last = result.lines.back();
        FUZZ_CHECK(last.find("OK") != std::string::npos || last == "\\" || last == "/");
        const std::string_view framed = WithoutFramingLineFeed(*before);
        FUZZ_CHECK(framed.size() + (before->starts_with('\n') ? 1 : 0) == before->size());
        const std::string uid = LastChars(framed, 8);
        FUZZ_CHECK(uid.size() == std::min<std::size_t>(8, framed.size()));
        FUZZ_CHECK(before->ends_with(uid));
        if (const auto pupi = AfterKey(*before, "ATQB: ", 0, 8)) {
            FUZZ_CHECK(pupi->size() <= 8 && Within(*pupi, *before));
        }
    } else {
        FUZZ_CHECK(!result.Completed() || result.lines.size() < 2);
    }
    // Inventory: 16 characters, two after each "UID: ".
    for (const std::string& line : result.lines) {
        if (const auto uid = AfterKey(line, "UID: ", 2, 16)) {
            FUZZ_CHECK(Within("UID: ", line));
            FUZZ_CHECK(uid->size() <= 16 && Within(*uid, line));
        }
    }
}

void CheckLineRefusal(fuzz::Input& in) {
    const std::size_t limit = in.Upto(200);
    std::vector<std::string> entries(in.Upto(3));
    std::string line = "cmd ";
    for (std::string& entry : entries) {
        entry = in.Bytes(150);
        line += entry + " ";
    }
    line += "\r";
    const std::vector<std::string_view> views(entries.begin(), entries.end());
    const std::string problem = CommandLineProblem("Button", line, limit, views);
    const bool breaks = std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
        return e.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    });
    FUZZ_CHECK(problem.empty() == (!breaks && line.size() <= limit));
    if (!problem.empty()) {
        FUZZ_CHECK(problem.starts_with("Button: ") && problem.ends_with("; nothing was sent"));
        FUZZ_CHECK(problem.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    switch (in.Byte() % 3) {
        case 0:
            CheckCutting(in);
            break;
        case 1:
            CheckReadings(in);
            break;
        case 2:
            CheckLineRefusal(in);
            break;
    }
    return 0;
}
