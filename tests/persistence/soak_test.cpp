// A few hundred damaged and hostile projects loaded in one process, as the
// projectfuzz tool does by the thousand: none may hang, and what the process
// holds must stay flat from one stretch of projects to the next.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "plugin/PluginEntry.h"
#include "tests/support/d3d_test_device.h"
#include "tests/support/process_usage.h"
#include "tests/support/usage_checks.h"
#include "tools/avigen/avigen.h"
#include "tools/projectfuzz/ProjectFuzz.h"

namespace {

// Slack for growth that is no leak: heaps that keep their pages and the
// platform's caches. A graph left behind per project shows far beyond it.
const SIZE_T kMemorySlack = 4u * 1024u * 1024u;
const int kThreadSlack = 2;
const DWORD kHandleSlack = 32;

}  // namespace

TEST(Soak, HundredsOfDamagedProjectsInOneProcessStayFlat) {
    D3DTestDevice device;
    ASSERT_EQ(S_OK, device.Create());
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(device.Device());

    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    projectfuzz::Options options;
    options.workDir = std::string(cwd) + "\\soak_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(options.workDir.c_str(), nullptr);

    std::vector<projectfuzz::Media> media;
    std::string error;
    ASSERT_TRUE(projectfuzz::AddGeneratedMedia(options.workDir, &media, &error)) << error;
    // An H.264 file of ffmpeg's making, as a user's project would embed.
    projectfuzz::Media mp4;
    mp4.name = "h264_aac.mp4";
    mp4.bytes = filebytes::ReadFileBytes(MT_FIXTURE_DIR "/h264_aac.mp4");
    mp4.decoded = true;
    ASSERT_FALSE(mp4.bytes.empty()) << "no fixture " MT_FIXTURE_DIR "/h264_aac.mp4";
    media.push_back(mp4);

    // Projects of up to eight channels, two of them decoding H.264: under
    // Wine each live graph's decoding threads take 8 MiB stacks of the 32-bit
    // address space, and about a dozen graphs fill it (see the tool's README).
    // No URL channels: with no URL source here every one fails, and the
    // platform keeps a thread and some 3 MiB for each URL it cannot open, so
    // they would measure the platform.
    options.urlChannels = false;
    options.files = 300;
    options.seed = 20240611u;
    options.maxChannels = 8;
    options.maxDecodedChannels = 2;
    options.sampleEvery = 100;
    options.slowMs = 20000;
    // A hang ends the program with what hung, rather than at CTest's limit.
    options.hangMs = 120000;
    projectfuzz::Report report;
    ASSERT_TRUE(projectfuzz::Run(options, InitDLL, media, &report));
    projectfuzz::PrintReport(options, report, stdout);

    EXPECT_EQ(options.files, report.files);
    EXPECT_EQ(0, report.slow) << report.slowLoads.front();
    EXPECT_GT(report.rendered, 0) << "nothing ever played: the run measured nothing";

    // The first hundred warm the platform up (codecs, device caches); from
    // there memory must stay flat over at least one of the two hundreds that
    // follow, as the platform now and then maps a block of its own for good
    // while a leak grows in both. Handles and threads must stay flat.
    ASSERT_EQ(4u, report.samples.size());
    const processusage::Usage& start = report.samples[1].usage;
    const processusage::Usage& middle = report.samples[2].usage;
    const processusage::Usage& end = report.samples[3].usage;
    ASSERT_GT(start.privateBytes, 0u);
    ASSERT_GT(start.handles, 0u);
    processusage::ExpectMemoryFlatOverAHalf(start, middle, end, kMemorySlack);
    EXPECT_LE(end.threads, start.threads + kThreadSlack);
    // A channel part builds a graph at its load and, failing, once more at
    // the first bind: so many graphs may each leave the platform's handles.
    const int parts = report.samples[3].parts - report.samples[1].parts;
    const DWORD platform = processusage::PlatformHandlesPerGraph() * 2 * static_cast<DWORD>(parts);
    EXPECT_LE(end.handles, start.handles + platform + kHandleSlack)
        << "of which " << platform << " are the graph manager's own, for " << parts << " channel parts";

    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
    if (!::testing::Test::HasFailure())
        projectfuzz::RemoveTree(options.workDir);
}
