/*
 * Turns the command line into an Options by looking each argument up in tables that pair an
 * option's name with the field it sets. ParseArgs walks the arguments from left to right,
 * ParseOption takes one and tells whether it used up the next as its value, and the first failure
 * ends the walk with the Options partly filled. Rules that span several options wait for
 * CheckSources at the end, because options may come in any order.
 */
#include "tools/mtplay/Options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const long kMaxGrid = 64;

// The whole text must be a number: strtod stops at the first character it cannot use, so "12x"
// fails with end at the x, and a text with no number leaves end at its start.
bool ParseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0';
}

// Finite on purpose of the range check: the infinity strtod gives for "inf" or 1e999 is above it
// and is refused.
const double kUnbounded = 1e300;

// An option followed by a number in [lowest, highest]. With a unit, a value
// out of range is told in a message of its own.
struct NumberOption {
    const char* name;
    double lowest;
    double highest;
    const char* unit;
    // Runs only after the range check. The casts to long drop the fraction, so --frames 2.9 stores
    // 2.
    void (*take)(Options*, double);
};

const NumberOption kNumberOptions[] = {
    {"--capture", 0, kUnbounded, nullptr, [](Options* o, double v) { o->capture = static_cast<long>(v); }},
    {"--rate", -kUnbounded, kUnbounded, nullptr, [](Options* o, double v) { o->rate = static_cast<float>(v); }},
    {"--start", -kUnbounded, kUnbounded, nullptr, [](Options* o, double v) { o->start = static_cast<float>(v); }},
    {"--end", -kUnbounded, kUnbounded, nullptr, [](Options* o, double v) { o->end = static_cast<float>(v); }},
    {"--frames", 0, kUnbounded, nullptr, [](Options* o, double v) { o->frames = static_cast<long>(v); }},
    {"--seconds", 0, kUnbounded, nullptr, [](Options* o, double v) { o->seconds = v; }},
    {"--grid", 1, kMaxGrid, "channels", [](Options* o, double v) { o->grid = static_cast<long>(v); }},
    {"--reset-at", 0, kUnbounded, nullptr, [](Options* o, double v) { o->resetAtMs.push_back(v * 1000.0); }},
    // A period of 0 would reset at every frame.
    {"--reset-every", 0.001, kUnbounded, nullptr, [](Options* o, double v) { o->resetEveryMs = v * 1000.0; }},
    {"--recreate-at", 0, kUnbounded, nullptr, [](Options* o, double v) { o->recreateAtMs.push_back(v * 1000.0); }},
};

struct TextOption {
    const char* name;
    // The field receives the argument's own pointer, not a copy, so the argument strings must
    // outlive the Options.
    const char* Options::* field;
};
const TextOption kTextOptions[] = {
    {"--url", &Options::url},
    {"--screenshot", &Options::screenshot},
    {"--save", &Options::save},
    {"--load", &Options::load},
};

struct FlagOption {
    const char* name;
    bool Options::* field;
};
const FlagOption kFlagOptions[] = {
    {"--list-devices", &Options::listDevices},
    {"--no-sound", &Options::noSound},
    {"--multithreaded", &Options::multithreaded},
};

// N comes from the array itself, so a table can grow without a count to update. T needs a name
// member.
template <class T, size_t N>
const T* FindOption(const T (&table)[N], const char* name) {
    for (const T& option : table) {
        if (!strcmp(option.name, name))
            return &option;
    }
    return nullptr;
}

bool TakeNumber(const NumberOption& option, const char* next, Options* o) {
    double v = 0.0;
    const bool isNumber = next && ParseNumber(next, &v);
    if (!isNumber)
        fprintf(stderr, "mtplay: %s needs a number\n", option.name);
    // --grid 65 prints the range, --grid x prints both messages, and --frames -1 fails with no
    // message here because it has no unit.
    if (!isNumber || v < option.lowest || v > option.highest) {
        if (option.unit)
            fprintf(stderr, "mtplay: %s takes %g to %g %s\n", option.name, option.lowest, option.highest, option.unit);
        return false;
    }
    option.take(o, v);
    return true;
}

bool TakeLoop(const char* value, Options* o) {
    if (!strcmp(value, "on")) {
        o->loop = 1;
    } else if (!strcmp(value, "off")) {
        o->loop = 0;
    } else {
        fprintf(stderr, "mtplay: --loop takes on or off\n");
        return false;
    }
    return true;
}

// One argument, and the value after it when the option takes one (*used
// tells). False for a bad or unknown option and for --help.
bool ParseOption(const char* a, const char* next, Options* o, int* used) {
    *used = 0;
    if (const NumberOption* number = FindOption(kNumberOptions, a)) {
        *used = 1;
        return TakeNumber(*number, next, o);
    }
    const TextOption* text = FindOption(kTextOptions, a);
    // Without a value this falls through to the "unknown or incomplete" message at the end, as
    // --loop does.
    if (text && next) {
        o->*(text->field) = next;
        *used = 1;
        return true;
    }
    if (const FlagOption* flag = FindOption(kFlagOptions, a)) {
        o->*(flag->field) = true;
        return true;
    }
    if (!strcmp(a, "--loop") && next) {
        *used = 1;
        return TakeLoop(next, o);
    }
    if (!strcmp(a, "--help") || !strcmp(a, "-h"))
        return false;
    if (a[0] != '-') {
        if (!o->file)
            o->file = a;
        else
            o->moreFiles.push_back(a);
        return true;
    }
    fprintf(stderr, "mtplay: unknown or incomplete option %s\n", a);
    return false;
}

bool CheckSources(const Options& o) {
    // capture starts at -1, so device 0 counts as given. A sum of 0 passes too.
    int sources = (o.file ? 1 : 0) + (o.url ? 1 : 0) + (o.capture >= 0 ? 1 : 0) + (o.load ? 1 : 0);
    if (o.grid > 0 && (o.url || o.capture >= 0 || o.load || o.save)) {
        fprintf(stderr, "mtplay: --grid plays files only\n");
        return false;
    }
    // Extra files are not in the sum: "a.avi b.avi" gives sources 1 and is refused by the second
    // test, unless --grid was given.
    if (sources > 1 || (!o.moreFiles.empty() && o.grid == 0)) {
        fprintf(stderr, "mtplay: give one source only\n");
        return false;
    }
    return true;
}

}  // namespace

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        int used = 0;
        if (!ParseOption(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, o, &used))
            return false;
        // Steps over the value: in "--rate 2 a.avi", i goes from 1 to 2 here and the loop moves it
        // on to 3.
        i += used;
    }
    return CheckSources(*o);
}

// This text is not built from the tables, so a new option must be added here by hand.
void Usage() {
    fprintf(stderr,
            "usage: mtplay [file] [--url URL | --capture N | --list-devices | --load project.mtp]\n"
            "              [--rate R] [--loop on|off] [--start MS] [--end MS] [--no-sound]\n"
            "              [--frames N | --seconds S] [--screenshot out.png] [--save project.mtp]\n"
            "              [--reset-at S]... [--reset-every S] [--recreate-at S]... [--multithreaded]\n"
            "       mtplay --grid N [file...] [the options above but the sources]\n"
            "keys: space pause, p play, r rewind, left/right seek 5 s, d reset the device, escape quit\n");
}
