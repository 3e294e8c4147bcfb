// The program's command line: the simulator, the replay of a transcript and
// the combinations that make no sense.
#include <string>
#include <vector>

#include "Options.h"
#include <gtest/gtest.h>

namespace {

// Each case is parsed on its own. An accepted one must turn the simulator on and carry exactly the
// given replay path and full-speed flag; a rejected one need only contain the expected fragment
// somewhere in its error.
TEST(Options, ReplayGoesWithTheSimulatorAlone) {
    const struct {
        std::vector<std::string> args;
        std::string replay;
        bool fullSpeed;
        std::string error;  // a part of it; empty: accepted
    } cases[] = {
        {{"--simulator", "--replay", "t.txt"}, "t.txt", false, ""},
        {{"--replay", "t.txt", "--simulator", "--full-speed"}, "t.txt", true, ""},
        {{"--replay", "t.txt"}, "", false, "--replay goes with --simulator"},
        {{"--simulator", "--replay"}, "", false, "--replay needs a saved transcript"},
        {{"--simulator", "field.txt", "--replay", "t.txt"}, "", false, "takes no scenario"},
        {{"--simulator", "--full-speed"}, "", false, "--full-speed goes with --replay"},
    };
    for (const auto& c : cases) {
        // The cases carry no labels, so printing the argument list with every failure is what
        // tells which case broke.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ParsedOptions parsed = ParseOptions(c.args);
        if (c.error.empty()) {
            EXPECT_EQ(parsed.error, "");
            EXPECT_TRUE(parsed.options.simulator);
            EXPECT_EQ(parsed.options.replay, c.replay);
            EXPECT_EQ(parsed.options.fullSpeed, c.fullSpeed);
        } else {
            // Matching with find keeps the check to the quoted fragment, so the wording around it
            // can change; the other fields of a rejected parse are not checked.
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
}

}  // namespace
