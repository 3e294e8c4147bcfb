// Composing a command line from fixed pieces and the user's entries. The
// reader's interpreter takes lines of bounded length; a line that would be
// longer, or an entry that would split or cut the line, is refused with a
// console line instead of being cut or sent.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class IReaderHost;

// Why a line may not be sent, as the console line to show, or empty when it
// may. `command` names the button ("Sel 1"); `limit` is the longest line the
// reader takes, terminator included.
std::string CommandLineProblem(std::string_view command, const std::string& line,
                               std::size_t limit,
                               std::initializer_list<std::string_view> entries);
std::string CommandLineProblem(std::string_view command, const std::string& line,
                               std::size_t limit, std::span<const std::string_view> entries);

// Sends `line` through the host when it passes; otherwise shows the problem
// in the console and sends nothing. Returns whether the line went out.
bool SendChecked(IReaderHost& host, std::string_view command, const std::string& line,
                 std::size_t limit, std::initializer_list<std::string_view> entries);
