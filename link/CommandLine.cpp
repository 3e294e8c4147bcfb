/*
 * Checks a composed command line before it goes out. Any entry holding a carriage return, line
 * feed or zero byte is reported first, then a line longer than `limit`; an empty result lets the
 * line be sent.
 */
#include "CommandLine.h"

namespace {

bool HoldsLineBreaker(std::string_view entry) {
    // The explicit length 3 keeps the zero byte in the set, since a plain literal would end at it.
    return entry.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string CommandLineProblem(std::string_view command, const std::string& line, std::size_t limit,
                               std::span<const std::string_view> entries) {
    for (std::string_view entry : entries) {
        if (HoldsLineBreaker(entry)) {
            return std::string(command) +
                   ": an entry holds a carriage return, line feed or zero byte; nothing was sent";
        }
    }
    if (line.size() > limit) {
        return std::string(command) + ": the command line would be " + std::to_string(line.size()) +
               " characters long, the limit is " + std::to_string(limit) + "; nothing was sent";
    }
    return {};
}
