// avigen: writes an uncompressed test AVI.
//   avigen.exe out.avi [--width W] [--height H] [--frames N | --seconds S]
//                      [--fps F] [--top-down] [--audio] [--pattern numbered|bars]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/avigen/avigen.h"

namespace {

// Exit code 2 marks a bad command line; main returns 1 when writing fails.
int Usage() {
    std::fprintf(stderr,
                 "usage: avigen out.avi [--width W] [--height H] [--frames N | --seconds S]\n"
                 "                      [--fps F] [--top-down] [--audio] [--pattern numbered|bars]\n");
    return 2;
}

// Accepts whole decimal numbers from 1 to 1000000 and leaves *out alone otherwise. "12x" fails on
// the leftover x, an empty text on its value of 0, and an overflowing number on the upper limit.
bool ParseInt(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v <= 0 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The options and the output path from the command line; false when they
// do not make sense.
bool ParseArgs(int argc, char** argv, avigen::Options* opt, std::string* path) {
    // 0 means not given, since ParseInt never stores it.
    int seconds = 0;
    const struct {
        const char* name;
        int* value;
    } numbers[] = {{"--width", &opt->width},
                   {"--height", &opt->height},
                   {"--frames", &opt->frames},
                   {"--seconds", &seconds},
                   {"--fps", &opt->fps}};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        int* number = nullptr;
        for (const auto& option : numbers) {
            if (!std::strcmp(a, option.name))
                number = option.value;
        }
        if (number) {
            if (!next || !ParseInt(next, number))
                return false;
            // Steps over the value, which would otherwise be taken for the output path.
            ++i;
        } else if (!std::strcmp(a, "--top-down")) {
            opt->topDown = true;
        } else if (!std::strcmp(a, "--audio")) {
            opt->audio = true;
        } else if (!std::strcmp(a, "--pattern")) {
            if (!next)
                return false;
            ++i;
            if (!std::strcmp(next, "numbered")) {
                opt->pattern = avigen::Pattern::Numbered;
            } else if (!std::strcmp(next, "bars")) {
                opt->pattern = avigen::Pattern::Bars;
            } else {
                return false;
            }
        } else if (a[0] == '-' || !path->empty()) {
            // An unknown option or a second path; an output path therefore cannot begin with a
            // dash.
            return false;
        } else {
            *path = a;
        }
    }
    if (path->empty())
        return false;
    // Worked out after the loop so that --fps counts wherever it stands: --seconds 10 --fps 30
    // gives 300 frames. It also overrides --frames, whichever came first.
    if (seconds > 0)
        opt->frames = seconds * opt->fps;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    avigen::Options opt;
    // Set before parsing, so --width and --height can still replace them.
    opt.width = 320;
    opt.height = 240;
    std::string path;
    if (!ParseArgs(argc, argv, &opt, &path))
        return Usage();
    std::string error;
    if (!avigen::WriteAvi(path, opt, &error)) {
        std::fprintf(stderr, "avigen: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
