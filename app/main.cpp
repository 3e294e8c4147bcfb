/*
 * Hands the command line to the application and returns its result.
 */
#include "Application.h"

int main(int argc, char** argv) {
    Application app;
    return app.Run(argc, argv);
}
