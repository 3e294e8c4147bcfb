/*
 * Turns the program's arguments into an Options value, stopping at the first argument it cannot
 * use, then checks that the chosen flags fit together. Any problem comes back as a single message
 * in ParsedOptions::error, with the options parsed up to that point left in place. UsageText gives
 * the help text that describes the same flags.
 */
#include "Options.h"

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        // A following argument counts as a value unless it starts with "--". For "--simulator
        // --port p" the simulator gets no scenario and "--port" is read next, while "--port -x"
        // takes "-x" as the path.
        const bool nextIsValue = hasNext && args[i + 1].rfind("--", 0) != 0;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--port") {
            if (!nextIsValue) {
                parsed.error = "--port needs a device path, e.g. --port /dev/ttyUSB0";
                return parsed;
            }
            // Each --port appends one path, so repeating the flag lists several; the pre-increment
            // steps the loop past the consumed value.
            o.ports.push_back(args[++i]);
        } else if (a == "--simulator") {
            o.simulator = true;
            // The scenario is optional: with no value after it, --simulator keeps the empty
            // scenario and reports no error.
            if (nextIsValue) {
                o.scenario = args[++i];
            }
        } else if (a == "--no-reconnect") {
            o.reconnect = false;
        } else if (a == "--replay") {
            if (!nextIsValue) {
                parsed.error = "--replay needs a saved transcript";
                return parsed;
            }
            o.replay = args[++i];
        } else if (a == "--full-speed") {
            o.fullSpeed = true;
        } else if (a == "--screenshots") {
            if (!nextIsValue) {
                parsed.error = "--screenshots needs a folder";
                return parsed;
            }
            o.screenshotDir = args[++i];
        } else {
            parsed.error = "unknown argument: " + a;
            return parsed;
        }
    }
    // Only the first broken rule in this chain is reported. The checks also run when --help or
    // --version was given, so "--help --full-speed" still ends with an error.
    if (o.simulator && !o.ports.empty()) {
        parsed.error = "--simulator and --port cannot be combined";
    } else if (!o.replay.empty() && !o.simulator) {
        parsed.error =
            "--replay goes with --simulator: the simulated reader replays the transcript";
    } else if (!o.replay.empty() && !o.scenario.empty()) {
        // With a transcript the replies come from it, so a scenario given as well is refused
        // rather than ignored.
        parsed.error = "--replay answers from the transcript: --simulator takes no scenario then";
    } else if (o.fullSpeed && o.replay.empty()) {
        parsed.error = "--full-speed goes with --replay";
    }
    return parsed;
}

std::string UsageText() {
    return "Usage: cvelmar [--port PATH]... [--simulator [SCENARIO]] [--no-reconnect] [--help]\n"
           "               [--version]\n"
           "       cvelmar --simulator --replay FILE [--full-speed]\n"
           "\n"
           "Desktop tool for the Orvanel NFC reader demonstration board (serial, 115200 8N1).\n"
           "\n"
           "  --port PATH            list exactly this serial device instead of discovering\n"
           "                         ports (repeatable); the remembered port is not used\n"
           "  --simulator [FILE]     run the built-in simulated reader board (optionally with a\n"
           "                         scenario file) and connect to it\n"
           "  --no-reconnect         do not open a lost port again when its adapter (or, with\n"
           "                         --port, its path) comes back; the port list still follows\n"
           "                         the devices\n"
           "  --replay FILE          with --simulator: the simulated reader answers each command\n"
           "                         with the reply a saved transcript holds for it, at the\n"
           "                         recorded pace, and an error line where it holds none\n"
           "  --full-speed           with --replay: every reply at once\n"
           "  --screenshots DIR      render the window on every tab into DIR as PNG and quit\n"
           "  --help                 show this text\n"
           "  --version              show the version\n";
}
