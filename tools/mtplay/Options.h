// mtplay's command line.
#pragma once
#include <optional>
#include <vector>

struct Options {
    const char* file = nullptr;
    const char* url = nullptr;
    long capture = -1;
    bool listDevices = false;
    // Settings the channel keeps its own of unless given.
    std::optional<float> rate;
    int loop = -1;  // -1 leaves the channel's default
    std::optional<float> start;
    std::optional<float> end;
    bool noSound = false;
    long frames = -1;
    double seconds = -1.0;
    const char* screenshot = nullptr;
    const char* save = nullptr;
    const char* load = nullptr;
    long grid = 0;                       // channels in the grid, 0: the cube
    std::vector<const char*> moreFiles;  // the grid's files after the first
    std::vector<double> resetAtMs;       // forced device resets, once each
    double resetEveryMs = 0.0;           // and one every this long, 0: none
    std::vector<double> recreateAtMs;    // the device destroyed and made anew
    bool multithreaded = false;          // D3DCREATE_MULTITHREADED, off as in most hosts
};

void Usage();
// False, after a message where one helps, when the arguments are not a
// command line mtplay runs; the usage is then the caller's to print.
bool ParseArgs(int argc, char** argv, Options* o);
