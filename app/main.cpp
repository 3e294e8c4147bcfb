#include "CvelmarApp.h"

int main(int argc, char** argv) {
    CvelmarApp app;
    return app.Run(argc, argv);
}
