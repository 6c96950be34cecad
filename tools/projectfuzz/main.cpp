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

const char kPluginFile[] = "66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll";
typedef Qor_DX8_MediaTexture* (*InitDllFn)();
InitDllFn g_initDll = nullptr;
projectfuzz::Options g_options;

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

bool ParseArgs(int argc, char** argv, projectfuzz::Options* options, std::vector<std::string>* mediaFiles) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long* out) {
            if (!value)
                return false;
            char* end = nullptr;
            *out = strtol(value, &end, 10);
            ++i;
            return end && *end == '\0' && *out >= 0;
        };
        long n = 0;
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
            mediaFiles->push_back(value);
            ++i;
        } else if (strcmp(arg, "--files") == 0 && number(&n) && n > 0) {
            options->files = static_cast<int>(n);
        } else if (strcmp(arg, "--first") == 0 && number(&n)) {
            options->first = static_cast<int>(n);
        } else if (strcmp(arg, "--seed") == 0 && number(&n)) {
            options->seed = static_cast<uint32_t>(n);
        } else if (strcmp(arg, "--binds") == 0 && number(&n)) {
            options->binds = static_cast<int>(n);
        } else if (strcmp(arg, "--max-channels") == 0 && number(&n) && n > 0) {
            options->maxChannels = static_cast<int>(n);
        } else if (strcmp(arg, "--max-decoded") == 0 && number(&n)) {
            options->maxDecodedChannels = static_cast<int>(n);
        } else if (strcmp(arg, "--slow-ms") == 0 && number(&n)) {
            options->slowMs = static_cast<DWORD>(n);
        } else if (strcmp(arg, "--hang-ms") == 0 && number(&n)) {
            options->hangMs = static_cast<DWORD>(n);
        } else if (strcmp(arg, "--sample-every") == 0 && number(&n) && n > 0) {
            options->sampleEvery = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return true;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    fprintf(stdout, "projectfuzz: CRASH 0x%08lx at %p in %s\n", static_cast<unsigned long>(record->ExceptionCode),
            record->ExceptionAddress, projectfuzz::CurrentActivity());
    fprintf(stdout, "projectfuzz: the project is kept at %s\n", projectfuzz::CurrentProjectPath(g_options).c_str());
    fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnSample(const projectfuzz::Sample& sample) {
    printf("projectfuzz: progress: %5d projects, private %s, handles %lu, threads %d\n", sample.done,
           projectfuzz::Megabytes(sample.usage.privateBytes).c_str(), static_cast<unsigned long>(sample.usage.handles),
           sample.usage.threads);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> mediaFiles;
    if (!ParseArgs(argc, argv, &g_options, &mediaFiles)) {
        PrintUsage();
        return 2;
    }
    if (g_options.workDir.empty())
        g_options.workDir = "projectfuzz-work";
    // The plug-in joins project-relative names to the project folder.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(g_options.workDir.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        fprintf(stderr, "projectfuzz: no usable work folder %s\n", g_options.workDir.c_str());
        return 2;
    }
    g_options.workDir = full;
    SetUnhandledExceptionFilter(OnCrash);
    // No dialog for a crash in a platform thread either: the filter reports.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    HMODULE plugin = LoadLibraryA(kPluginFile);
    g_initDll =
        plugin ? reinterpret_cast<InitDllFn>(reinterpret_cast<void*>(GetProcAddress(plugin, "InitDLL"))) : nullptr;
    if (!g_initDll) {
        fprintf(stderr, "projectfuzz: cannot load %s or its InitDLL (error %lu)\n", kPluginFile, GetLastError());
        return 2;
    }
    // Multithreaded, as the host's: a format change makes the renderer
    // create a texture on the streaming thread.
    D3DTestDevice d3dDevice;
    IDirect3DDevice9* device = SUCCEEDED(d3dDevice.Create()) ? d3dDevice.Device() : nullptr;
    if (!device) {
        fprintf(stderr, "projectfuzz: no Direct3D 9 device\n");
        return 2;
    }
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(device);

    CreateDirectoryA(g_options.workDir.c_str(), nullptr);
    std::vector<projectfuzz::Media> media;
    std::string error;
    if (!projectfuzz::AddGeneratedMedia(g_options.workDir, &media, &error)) {
        fprintf(stderr, "projectfuzz: %s\n", error.c_str());
        return 2;
    }
    for (const std::string& path : mediaFiles) {
        projectfuzz::Media one;
        size_t slash = path.find_last_of("\\/");
        one.name = slash == std::string::npos ? path : path.substr(slash + 1);
        one.bytes = filebytes::ReadFileBytes(path);
        one.decoded = true;
        if (one.bytes.empty()) {
            fprintf(stderr, "projectfuzz: cannot read %s\n", path.c_str());
            return 2;
        }
        media.push_back(one);
    }

    HostContext::GetCurrent()->MessageSink.SetEcho(false);
    printf("projectfuzz: %d projects from seed %u in %s, media:", g_options.files, g_options.seed,
           g_options.workDir.c_str());
    for (const projectfuzz::Media& one : media)
        printf(" %s (%zu bytes%s)", one.name.c_str(), one.bytes.size(), one.decoded ? ", decoded" : "");
    printf("\n");
    fflush(stdout);

    projectfuzz::Report report;
    const DWORD started = GetTickCount();
    bool ran = projectfuzz::Run(g_options, NewChannel, media, &report, OnSample);
    printf("projectfuzz: crashes 0, %lu s in all\n", static_cast<unsigned long>((GetTickCount() - started) / 1000));
    projectfuzz::PrintReport(g_options, report, stdout);
    fflush(stdout);

    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    if (!ran) {
        fprintf(stderr, "projectfuzz: the run could not be set up in %s\n", g_options.workDir.c_str());
        return 2;
    }
    return report.slow == 0 ? 0 : 1;
}
