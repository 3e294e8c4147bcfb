// Command-line options of the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
    std::vector<std::string> ports;  // --port PATH (repeatable): list exactly these
    bool simulator = false;          // --simulator [SCENARIO]
    std::string scenario;            // empty: the built-in scenario
    std::string replay;              // --replay FILE: the simulator replays this transcript
    bool fullSpeed = false;          // --full-speed: the replay answers at once
    std::string screenshotDir;       // --screenshots DIR: render every page and quit
    bool reconnect = true;           // off with --no-reconnect
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // non-empty: the command line was wrong
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);  // args without argv[0]
std::string UsageText();
