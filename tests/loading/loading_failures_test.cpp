// Loads that fail: what each reports and resets, the retries at the binds
// and their back-off, and that nothing stays behind them.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/loading/loading_test_support.h"

using namespace loadingtest;

namespace {

// A channel that cannot load retries at its binds: at once after a failed
// load, then after 1 s, 2 s, 4 s ... at most every 10 s, each retry reported.
TEST_F(Loading, FailedReloadsBackOff) {
    Qor_DX8_MediaTexture channel;
    const long binds = env->watching->GetSetTextureCalls();
    channel.SetTexture(0);
    EXPECT_EQ(1, Sink().CountOf("Error loading texture")) << "the first retry comes at once";
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 3500) {
        channel.SetTexture(0);
        EXPECT_FALSE(channel.GetIsRenderReady());
        if (GetTickCount() - start < 900) {
            ASSERT_EQ(1, Sink().CountOf("Error loading texture")) << "none within the first second";
        }
        Sleep(5);
    }
    // Retries at about 0, 1 and 3 s; a busy machine may bind the third late.
    EXPECT_GE(Sink().CountOf("Error loading texture"), 2);
    EXPECT_LE(Sink().CountOf("Error loading texture"), 3);
    EXPECT_EQ(binds, env->watching->GetSetTextureCalls()) << "nothing bound";

    // A load that works ends the back-off: after a device reset the first
    // bind reloads at once.
    ASSERT_TRUE(Load(channel, env->main.path));
    channel.InvalidateDeviceObjects();
    channel.SetTexture(0);
    EXPECT_TRUE(channel.GetIsRenderReady());

    // Without a device each retry stops earlier, and says so.
    Sink().Clear();
    Qor_DX8_MediaTexture other;
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    other.SetTexture(0);
    other.SetTexture(0);
    EXPECT_EQ(1, Sink().CountOf("GetDirect3dDevice"));
}

// A broken channel bound every frame for thousands of frames, as a host
// drawing it would: the retries cost no memory or handles that stay.
TEST_F(Loading, BrokenChannelBoundForThousandsOfFramesStaysFlat) {
    const std::string garbage = env->folder + "\\garbage.avi";
    {
        HANDLE f = CreateFileA(garbage.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        std::vector<char> bytes(64 * 1024);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
        DWORD written = 0;
        WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(f);
    }
    for (const std::string& path : {env->folder + "\\missing.avi", garbage, env->folder}) {
        SCOPED_TRACE(path);
        Qor_DX8_MediaTexture channel;
        EXPECT_FALSE(Load(channel, path));
        auto bind = [&](int frames) {
            for (int i = 0; i < frames; ++i) {
                channel.SetTexture(0);
                Sleep(1);
            }
        };
        bind(300);
        const DWORD platform = PlatformHandlesPerGraph() * 20;
        const Usage start = Measure();
        bind(2000);
        const Usage middle = Measure();
        bind(2000);
        const Usage end = Measure();
        ExpectFlat(start, middle, end, platform);
        EXPECT_FALSE(channel.GetIsRenderReady());
        EXPECT_LE(Sink().CountOf("Error loading texture"), 12) << "a few retries, not one per frame";
        Sink().Clear();
    }
    DeleteFileA(garbage.c_str());
}

// Every failed load, of a file that is not there, a folder or an address no
// source filter is registered for, leaves nothing behind: a host reloading a
// broken channel for hours, or opening project after project, stays flat.
TEST_F(Loading, FailedLoadsLeaveNothingBehind) {
    struct Row {
        const char* name;
        Qor_DX8_MediaTexture::eMediaType type;
        std::string source;
    };
    const Row rows[] = {
        {.name = "missing file", .type = Qor_DX8_MediaTexture::MediaFile, .source = env->folder + "\\missing.avi"},
        {.name = "folder", .type = Qor_DX8_MediaTexture::MediaFile, .source = env->folder},
        {.name = "address without a source filter",
         .type = Qor_DX8_MediaTexture::MediaURL,
         .source = "rtsp://127.0.0.1:9/clip.avi"},
    };
    auto loadFailing = [&](int times) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            for (int i = 0; i < times; ++i) {
                Qor_DX8_MediaTexture channel;
                channel.SetMediaType(row.type);
                EXPECT_FALSE(Load(channel, row.source));
            }
        }
    };
    loadFailing(3);
    // A reader left behind per load would be 30 threads and ~90 MiB here.
    const Usage before = Measure();
    loadFailing(30);
    ExpectFlat(before, Measure());
}

TEST_F(Loading, EachFailedLoadReportsAndResetsAsItsRowSays) {
    struct Row {
        const char* name;
        std::function<void(Qor_DX8_MediaTexture&)> arrange;
        std::string source;
        const char* message;
        bool withMinusOne;
        bool textureKept;
        bool namesReset;
    };
    const std::string missing = env->folder + "\\missing.avi";
    const Row rows[] = {
        {.name = "capture without a device",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(Qor_DX8_MediaTexture::MediaCaptureDevice); },
         .source = "__cap__",
         .message = "GetSelectedCaptureDeviceIndex",
         .withMinusOne = true,
         .textureKept = true,
         .namesReset = false},
        {.name = "no Direct3D device",
         .arrange = [](Qor_DX8_MediaTexture&) { Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr); },
         .source = env->main.path,
         .message = "GetDirect3dDevice",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = false},
        {.name = "missing file",
         .arrange = [](Qor_DX8_MediaTexture&) {},
         .source = missing,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "missing file of a URL channel",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(Qor_DX8_MediaTexture::MediaURL); },
         .source = missing,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "media type outside the three",
         .arrange = [](Qor_DX8_MediaTexture& c) { c.SetMediaType(static_cast<Qor_DX8_MediaTexture::eMediaType>(7)); },
         .source = env->main.path,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
        {.name = "device texture not created",
         .arrange = [](Qor_DX8_MediaTexture&) { env->watching->failDefaultPool = 1; },
         .source = env->main.path,
         .message = "Error loading texture",
         .withMinusOne = false,
         .textureKept = false,
         .namesReset = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Qor_DX8_MediaTexture channel;
        ASSERT_TRUE(Load(channel, env->main.path));
        // A URL of our own, to see whether the failure resets it.
        snprintf(channel.GetMediaURL(), 1024, "%s", "http://example.invalid/clip.avi");
        Sink().Clear();

        row.arrange(channel);
        EXPECT_FALSE(Load(channel, row.source));
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(env->watching);

        // The graph builder may add its own account of a missing file.
        ASSERT_EQ(1, Sink().CountOf(row.message));
        int at = Sink().GetCount() - 1;
        while (at > 0 && strcmp(Sink().GetText(at), row.message) != 0) --at;
        EXPECT_EQ(row.withMinusOne, Sink().GetHasValue(at));
        if (row.withMinusOne) {
            EXPECT_EQ(-1, Sink().GetValue(at));
        }
        EXPECT_EQ(row.textureKept, channel.GetIsRenderReady());
        EXPECT_STREQ("main.avi", channel.GetTruncatedFileName());
        if (row.namesReset) {
            EXPECT_STREQ("", channel.GetFileName());
            EXPECT_STREQ("http://", channel.GetMediaURL());
        } else {
            EXPECT_STREQ(env->main.path.c_str(), channel.GetFileName());
            EXPECT_STREQ("http://example.invalid/clip.avi", channel.GetMediaURL());
        }
        // Not loaded: a bind that finds a texture binds nothing.
        const long binds = env->watching->GetSetTextureCalls();
        if (row.textureKept) {
            channel.SetTexture(0);
            EXPECT_EQ(binds, env->watching->GetSetTextureCalls());
        }
    }
}

// An MP4 with its index first, cut off inside its first samples (a download
// cut short), made this platform's graph building wait for ever. The load
// fails at once instead; the whole file plays.
TEST_F(Loading, ACutShortDownloadFailsAtOnce) {
    Qor_DX8_MediaTexture channel;
    ExpectPrompt("loading a cut MP4", [&] { EXPECT_FALSE(Load(channel, Fixture("cut_faststart.mp4"))); });
    EXPECT_EQ(1, Sink().CountOf("Could not render source output pin!"));
    EXPECT_EQ(1, Sink().CountOf("Error loading texture"));
    Sink().Clear();
    ASSERT_TRUE(Load(channel, Fixture("whole_faststart.mp4")));
    EXPECT_TRUE(BindUntilUpload(channel));
    EXPECT_EQ(0, Sink().GetCount());
}

}  // namespace
