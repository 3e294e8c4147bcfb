// The application: reads the command line, starts the simulated board when
// asked, builds the main window and runs it until it closes.
#pragma once

#include <string>
#include <vector>

class Application {
public:
    // Returns the process exit code.
    int Run(int argc, char** argv);
};
