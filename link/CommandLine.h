// The reader's rules for a command line composed from fixed pieces and the
// user's entries: its interpreter takes lines of bounded length, and an
// entry that would split or cut the line must not go out. A refused line is
// shown as a console line instead of being cut or sent. The pages and the
// scripts check their lines here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Why a line may not be sent, as the console line to show, or empty when it
// may. `command` names the button ("Sel 1"); `limit` is the longest line the
// reader takes, terminator included.
std::string CommandLineProblem(std::string_view command, const std::string& line, std::size_t limit,
                               std::span<const std::string_view> entries);
