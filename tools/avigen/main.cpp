// avigen: writes an uncompressed test AVI.
//   avigen.exe out.avi [--width W] [--height H] [--frames N | --seconds S]
//                      [--fps F] [--top-down] [--audio] [--pattern numbered|bars]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/avigen/avigen.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: avigen out.avi [--width W] [--height H] [--frames N | --seconds S]\n"
                 "                      [--fps F] [--top-down] [--audio] [--pattern numbered|bars]\n");
    return 2;
}

bool ParseInt(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v <= 0 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    avigen::Options opt;
    opt.width = 320;
    opt.height = 240;
    std::string path;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](int* out) {
            if (!next || !ParseInt(next, out))
                return false;
            ++i;
            return true;
        };
        if (!std::strcmp(a, "--width")) {
            if (!number(&opt.width))
                return Usage();
        } else if (!std::strcmp(a, "--height")) {
            if (!number(&opt.height))
                return Usage();
        } else if (!std::strcmp(a, "--frames")) {
            if (!number(&opt.frames))
                return Usage();
        } else if (!std::strcmp(a, "--seconds")) {
            if (!number(&seconds))
                return Usage();
        } else if (!std::strcmp(a, "--fps")) {
            if (!number(&opt.fps))
                return Usage();
        } else if (!std::strcmp(a, "--top-down")) {
            opt.topDown = true;
        } else if (!std::strcmp(a, "--audio")) {
            opt.audio = true;
        } else if (!std::strcmp(a, "--pattern")) {
            if (!next)
                return Usage();
            ++i;
            if (!std::strcmp(next, "numbered")) {
                opt.pattern = avigen::Pattern::Numbered;
            } else if (!std::strcmp(next, "bars")) {
                opt.pattern = avigen::Pattern::Bars;
            } else {
                return Usage();
            }
        } else if (a[0] == '-' || !path.empty()) {
            return Usage();
        } else {
            path = a;
        }
    }
    if (path.empty())
        return Usage();
    if (seconds > 0)
        opt.frames = seconds * opt.fps;

    std::string error;
    if (!avigen::WriteAvi(path, opt, &error)) {
        std::fprintf(stderr, "avigen: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
