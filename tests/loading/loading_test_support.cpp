/*
 * Binds a channel again and again and judges what reached the device through the watching device
 * that env holds. BindFor switches that device's recording on, binds in a loop and returns a copy
 * of the uploads, whose ticks LongestHold can then compare. The binding helpers need env's SetUp
 * to have run, because watching is null until then.
 */
#include "tests/loading/loading_test_support.h"

#include <windows.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace loadingtest {

// Registered during static initialisation, ahead of the test run; googletest owns the object and
// deletes it.
LoadingEnvironment* const env =
    static_cast<LoadingEnvironment*>(::testing::AddGlobalTestEnvironment(new LoadingEnvironment));

// Binds and reads back through the watching device, which counts the copies.
bool BindUntilUpload(Qor_DX8_MediaTexture& channel) {
    return channeltest::BindUntilUpload(channel, *env->watching);
}

int ExpectWholeFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& o) {
    return channeltest::ExpectWholeFrame(channel, env->watching, o);
}

std::string Fixture(const char* name) {
    std::string path = std::string(MT_FIXTURE_DIR) + "\\" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

int NumberOfGrey(DWORD xrgb) {
    // Reads green alone and rounds to the nearest frame: 0x696969 gives 105 / 10.46 + 0.5 = 10.54,
    // so 10.
    return static_cast<int>(((xrgb >> 8) & 0xFF) / 10.46 + 0.5);
}

Recording BindFor(Qor_DX8_MediaTexture& channel, DWORD ms,
                  const std::function<bool(const std::vector<WatchingDevice::Upload>&)>& done) {
    Recording r;
    env->watching->uploads.clear();
    env->watching->recording = true;
    const DWORD start = r.start = GetTickCount();
    // done is asked before the first bind too, so it must accept an empty list. The unsigned
    // subtraction survives a wrap of the tick count.
    while (GetTickCount() - start < ms && !(done && done(env->watching->uploads))) {
        channel.SetTexture(0);
        if (TextureRenderer* renderer = MediaTextureTestAccess::Renderer(channel))
            r.binds.push_back({GetTickCount(), renderer->GetSamplesPassedOver(), renderer->GetLateDropsSinceCreation(),
                               renderer->GetLateReportsSinceCreation()});
        Sleep(1);
    }
    env->watching->recording = false;
    r.uploads = env->watching->uploads;
    return r;
}

// Ticks 100, 140 and 220 give 80; fewer than two uploads give 0.
DWORD LongestHold(const std::vector<WatchingDevice::Upload>& uploads) {
    DWORD held = 0;
    for (size_t i = 1; i < uploads.size(); ++i) held = std::max<DWORD>(held, uploads[i].tick - uploads[i - 1].tick);
    return held;
}

void ExpectPrompt(const char* what, const std::function<void()>& action, DWORD limitMs) {
    std::atomic<bool> done(false);
    std::thread watchdog([&] {
        const DWORD start = GetTickCount();
        while (!done.load()) {
            if (GetTickCount() - start > limitMs) {
                fprintf(stderr, "HANG: %s did not return within %lu ms\n", what, limitMs);
                fflush(stderr);
                // The stuck action still occupies the calling thread, so the watchdog ends the
                // whole process.
                ExitProcess(3);
            }
            Sleep(20);
        }
    });
    const DWORD start = GetTickCount();
    action();
    const DWORD took = GetTickCount() - start;
    done.store(true);
    watchdog.join();
    // A separate, fixed limit: an action taking 6000 ms under the default limitMs fails here
    // without ending the program.
    EXPECT_LT(took, 5000u) << what;
}

int NextShownFrame(Qor_DX8_MediaTexture& channel, const avigen::Options& clip) {
    if (!BindUntilUpload(channel))
        return -1;
    return ExpectWholeFrame(channel, clip);
}

}  // namespace loadingtest
