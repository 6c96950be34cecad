// projectfuzz: loads thousands of damaged and hostile project files through
// the plug-in's channel in one process, as a host would, and reports crashes,
// slow loads and the process's memory along the way. Usage in README.md.
#include <windows.h>
#include <d3d9.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "tests/support/d3d_test_device.h"
#include "tools/avigen/avigen.h"
#include "tools/projectfuzz/ProjectFuzz.h"

namespace {

// Turns the command line into the settings of one run, prepares the process for it and leaves the
// loading of projects to projectfuzz::Run. main goes through the steps in order: arguments,
// absolute work folder, crash filter, plug-in, device, media, then the run with its report. The
// settings and the plug-in's entry point are globals because the crash filter and the channel
// factory are plain function pointers that get no context of the caller's. A step that cannot be
// done prints its reason or the usage and ends the program with 2 before a project is loaded.
const char kPluginFile[] = "66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll";
typedef Qor_DX8_MediaTexture* (*InitDllFn)();
// Null until LoadPlugin has found the export; it points into the loaded DLL, which therefore stays
// loaded until the process ends.
InitDllFn g_initDll = nullptr;
projectfuzz::Options g_options;

// Handed to Run as its ChannelFactory. It calls g_initDll without a test, so LoadPlugin must have
// returned true first.
Qor_DX8_MediaTexture* NewChannel() {
    return g_initDll();
}

void PrintUsage() {
    fprintf(stderr,
            "usage: projectfuzz [--files N] [--first N] [--seed S] [--binds N] [--max-channels N]\n"
            "                   [--max-decoded N] [--slow-ms MS] [--hang-ms MS] [--sample-every N]\n"
            "                   [--kind KIND] [--damage-media] [--no-url-channels] [--work DIR]\n"
            "                   [--media FILE]... [--verbose]\n");
}

// The options that take a count: the least count each takes, and where it goes.
struct CountOption {
    const char* name;
    long least;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*set)(projectfuzz::Options* options, long value);
};
// A further count option needs a row here and a word in the usage text; ParseArgs finds it by name
// and does the range check with the row's least value.
const CountOption kCountOptions[] = {
    {"--files", 1, [](projectfuzz::Options* o, long n) { o->files = static_cast<int>(n); }},
    {"--first", 0, [](projectfuzz::Options* o, long n) { o->first = static_cast<int>(n); }},
    {"--seed", 0, [](projectfuzz::Options* o, long n) { o->seed = static_cast<uint32_t>(n); }},
    {"--binds", 0, [](projectfuzz::Options* o, long n) { o->binds = static_cast<int>(n); }},
    {"--max-channels", 1, [](projectfuzz::Options* o, long n) { o->maxChannels = static_cast<int>(n); }},
    {"--max-decoded", 0, [](projectfuzz::Options* o, long n) { o->maxDecodedChannels = static_cast<int>(n); }},
    {"--slow-ms", 0, [](projectfuzz::Options* o, long n) { o->slowMs = static_cast<DWORD>(n); }},
    {"--hang-ms", 0, [](projectfuzz::Options* o, long n) { o->hangMs = static_cast<DWORD>(n); }},
    {"--sample-every", 1, [](projectfuzz::Options* o, long n) { o->sampleEvery = static_cast<int>(n); }},
};

// Null means that the argument is no count option, which makes ParseArgs refuse the whole command
// line. A found row lies in the constant table, so the pointer stays valid.
const CountOption* FindCountOption(const char* name) {
    for (const CountOption& option : kCountOptions) {
        if (strcmp(name, option.name) == 0)
            return &option;
    }
    return nullptr;
}

// A whole decimal count of at least least.
bool ParseCount(const char* text, long least, long* out) {
    // A count option that stands last on the command line has no value, and ParseArgs passes null
    // for it.
    if (!text)
        return false;
    char* end = nullptr;
    *out = strtol(text, &end, 10);
    // The number must reach the end of the text: "12x" stops at the x and is refused. "0" passes
    // for --binds, whose least is 0, but not for --files, whose least is 1.
    return end && *end == '\0' && *out >= least;
}

bool ParseArgs(int argc, char** argv, projectfuzz::Options* options, std::vector<std::string>* mediaFiles) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Null at the last argument. An option such as --work then matches none of the branches
        // and ends in the final else, so a missing value is refused.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(arg, "--verbose") == 0) {
            options->verbose = true;
        } else if (strcmp(arg, "--damage-media") == 0) {
            options->damageMedia = true;
        } else if (strcmp(arg, "--no-url-channels") == 0) {
            options->urlChannels = false;
        } else if (strcmp(arg, "--work") == 0 && value) {
            options->workDir = value;
            ++i;
        } else if (strcmp(arg, "--kind") == 0 && value) {
            options->onlyKind = value;
            ++i;
        } else if (strcmp(arg, "--media") == 0 && value) {
            // May be given several times, and each file is added. For the other options that take
            // a value, a later one replaces the earlier.
            mediaFiles->push_back(value);
            ++i;
        } else if (const CountOption* option = FindCountOption(arg)) {
            long n = 0;
            if (!ParseCount(value, option->least, &n))
                return false;
            option->set(options, n);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Called by Windows for an exception that nobody handled, on the thread that raised it. It reads
// g_options for the path, so the options must be complete before the filter is installed.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    fprintf(stdout, "projectfuzz: CRASH 0x%08lx at %p in %s\n", static_cast<unsigned long>(record->ExceptionCode),
            record->ExceptionAddress, projectfuzz::CurrentActivity());
    fprintf(stdout, "projectfuzz: the project is kept at %s\n", projectfuzz::CurrentProjectPath(g_options).c_str());
    // The process ends right after this, and text still in the buffer of a redirected stdout could
    // be lost.
    fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnSample(const projectfuzz::Sample& sample) {
    printf("projectfuzz: progress: %5d projects, private %s, handles %lu, threads %d\n", sample.done,
           projectfuzz::Megabytes(sample.usage.privateBytes).c_str(), static_cast<unsigned long>(sample.usage.handles),
           sample.usage.threads);
    fflush(stdout);
}

// The work folder made absolute: the plug-in joins project-relative names to
// the project folder.
bool MakeWorkDirAbsolute(projectfuzz::Options* options) {
    if (options->workDir.empty())
        options->workDir = "projectfuzz-work";
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(options->workDir.c_str(), MAX_PATH, full, nullptr);
    // 0 is a failure. When the buffer is too small, the call returns the size it needs and full
    // holds no usable path, so a length of MAX_PATH or more is refused too.
    if (length == 0 || length >= MAX_PATH) {
        fprintf(stderr, "projectfuzz: no usable work folder %s\n", options->workDir.c_str());
        return false;
    }
    options->workDir = full;
    return true;
}

bool LoadPlugin() {
    HMODULE plugin = LoadLibraryA(kPluginFile);
    g_initDll =
        plugin ? reinterpret_cast<InitDllFn>(reinterpret_cast<void*>(GetProcAddress(plugin, "InitDLL"))) : nullptr;
    if (!g_initDll) {
        fprintf(stderr, "projectfuzz: cannot load %s or its InitDLL (error %lu)\n", kPluginFile, GetLastError());
        return false;
    }
    return true;
}

// The generated media, then the files named with --media, taken as decoded.
bool CollectMedia(const std::vector<std::string>& mediaFiles, std::vector<projectfuzz::Media>* media) {
    // The result is not looked at, because a folder left by an earlier run makes the call fail as
    // well. Just the last level is created; its parent must exist.
    CreateDirectoryA(g_options.workDir.c_str(), nullptr);
    std::string error;
    if (!projectfuzz::AddGeneratedMedia(g_options.workDir, media, &error)) {
        fprintf(stderr, "projectfuzz: %s\n", error.c_str());
        return false;
    }
    for (const std::string& path : mediaFiles) {
        projectfuzz::Media one;
        // Both kinds of slash count, so C:\clips/a.mp4 gives a.mp4; a path without a slash is
        // already the bare name.
        size_t slash = path.find_last_of("\\/");
        one.name = slash == std::string::npos ? path : path.substr(slash + 1);
        one.bytes = filebytes::ReadFileBytes(path);
        one.decoded = true;
        // An empty file and an unreadable one look the same here, and either stops the set-up
        // instead of running with fewer media than asked for.
        if (one.bytes.empty()) {
            fprintf(stderr, "projectfuzz: cannot read %s\n", path.c_str());
            return false;
        }
        media->push_back(one);
    }
    return true;
}

void PrintStart(const std::vector<projectfuzz::Media>& media) {
    printf("projectfuzz: %d projects from seed %u in %s, media:", g_options.files, g_options.seed,
           g_options.workDir.c_str());
    for (const projectfuzz::Media& one : media)
        printf(" %s (%zu bytes%s)", one.name.c_str(), one.bytes.size(), one.decoded ? ", decoded" : "");
    printf("\n");
    fflush(stdout);
}

// Runs the projects on the device set and prints the report. The exit code:
// 0, or 1 when an operation was slow, 2 when the run could not be set up.
int RunAndReport(const std::vector<projectfuzz::Media>& media) {
    HostContext::GetCurrent()->MessageSink.SetEcho(false);
    PrintStart(media);

    projectfuzz::Report report;
    const DWORD started = GetTickCount();
    bool ran = projectfuzz::Run(g_options, NewChannel, media, &report, OnSample);
    // The count can be fixed text: after a crash OnCrash ends the process, so this line is not
    // reached. The unsigned subtraction stays right when the tick count wraps to 0 during the run.
    printf("projectfuzz: crashes 0, %lu s in all\n", static_cast<unsigned long>((GetTickCount() - started) / 1000));
    projectfuzz::PrintReport(g_options, report, stdout);
    fflush(stdout);

    // The default source lets go of the device while main's d3dDevice, which outlives this call,
    // still exists.
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    if (!ran) {
        fprintf(stderr, "projectfuzz: the run could not be set up in %s\n", g_options.workDir.c_str());
        return 2;
    }
    return report.slow == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> mediaFiles;
    if (!ParseArgs(argc, argv, &g_options, &mediaFiles)) {
        PrintUsage();
        return 2;
    }
    if (!MakeWorkDirAbsolute(&g_options))
        return 2;
    // Installed after the work folder is known, which the crash message names, and before the
    // plug-in is loaded, so that a crash in its start-up is reported too.
    SetUnhandledExceptionFilter(OnCrash);
    // No dialog for a crash in a platform thread either: the filter reports.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (!LoadPlugin())
        return 2;
    // Multithreaded, as the host's: a format change makes the renderer
    // create a texture on the streaming thread.
    D3DTestDevice d3dDevice;
    IDirect3DDevice9* device = SUCCEEDED(d3dDevice.Create()) ? d3dDevice.Device() : nullptr;
    if (!device) {
        fprintf(stderr, "projectfuzz: no Direct3D 9 device\n");
        return 2;
    }
    // Has to come before Run, which expects the device on the default source.
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(device);
    std::vector<projectfuzz::Media> media;
    if (!CollectMedia(mediaFiles, &media))
        return 2;
    return RunAndReport(media);
}
