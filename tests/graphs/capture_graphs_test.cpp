// Capture graphs with test cameras registered as video input devices. The
// CTest entry holds the video_input_category lock, so the category holds
// only what these tests register.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dshowbase/comptr.h"
#include "tests/graphs/graph_test_support.h"
#include "tests/support/test_camera.h"

using graphtest::PlayerWithHost;

namespace {

class CaptureGraphs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cams_.Ready()) << "cannot load " << testcam::kDllName;
        ASSERT_EQ(S_OK, cams_.RemoveAll());
    }
    void TearDown() override { cams_.RemoveAll(); }

    // Registers cameras named "MT Cam 1".. in enumeration order, each with
    // its own width so a graph shows which one it was built on.
    void AddCameras(int count) {
        for (int i = 1; i <= count; ++i) {
            std::string name = "MT Cam " + std::to_string(i);
            ASSERT_EQ(S_OK, cams_.Add(name.c_str(), 32 * (i + 1), 24 * (i + 1)));
        }
    }

    static std::vector<std::string> Names(MediaGraphPlayer& player) {
        std::vector<std::string> names;
        for (int i = 0; i < player.GetCaptureDevicesCount(); ++i) names.push_back(player.GetCaptureDeviceName(i));
        return names;
    }

    TestCameraModule cams_;
};

TEST_F(CaptureGraphs, NoDevicesFailsSilently) {
    PlayerWithHost p;
    EXPECT_EQ(0, p.player->GetCaptureDevicesCount());
    p.player->SelectCaptureDeviceByIndex(0);
    EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
    EXPECT_TRUE(p.Messages().empty());
}

TEST_F(CaptureGraphs, NoDeviceSelected) {
    AddCameras(1);
    PlayerWithHost p;
    EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
    EXPECT_EQ(std::vector<std::string>{"iCaptureDeviceIndex_== -1"}, p.Messages());
    EXPECT_EQ(nullptr, p.player->GetRenderer());
}

// A build goes by the kind of its source alone: a capture load opens the
// selected camera whatever text comes with it, and the graph, not the
// player, holds its renderer; a kind without a builder builds nothing.
TEST_F(CaptureGraphs, ABuildGoesByTheKindOfItsSource) {
    AddCameras(1);
    {
        PlayerWithHost p;
        p.player->SelectCaptureDeviceByIndex(0);
        ASSERT_EQ(S_OK, p.player->Build(SourceKind::CaptureDevice, "C:\\media\\clip.avi", graphtest::TestDevice()));
        EXPECT_TRUE(p.Messages().empty());
        ASSERT_NE(nullptr, p.player->GetRenderer());
        EXPECT_EQ(64, p.player->GetRenderer()->GetVideoWidth());
        EXPECT_NE(nullptr, MediaGraphPlayerTestAccess::CaptureGraphBuilder(*p.player));
        EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::RendererFilter(*p.player));
    }
    PlayerWithHost p;
    p.player->SelectCaptureDeviceByIndex(0);
    EXPECT_EQ(E_FAIL, p.player->Build(static_cast<SourceKind>(99), "C:\\media\\clip.avi", graphtest::TestDevice()));
    EXPECT_TRUE(p.Messages().empty());
    EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::Graph(*p.player));
    EXPECT_EQ(nullptr, p.player->GetRenderer());
}

TEST_F(CaptureGraphs, OneCameraBuildsThroughASmartTeeAndDeliversItsFrames) {
    AddCameras(1);
    PlayerWithHost p;
    EXPECT_EQ(std::vector<std::string>{"MT Cam 1"}, Names(*p.player));
    p.player->SelectCaptureDeviceByIndex(0);
    ASSERT_EQ(S_OK, p.player->BuildCaptureGraph(graphtest::TestDevice()));
    EXPECT_TRUE(p.Messages().empty());

    TextureRenderer* r = p.player->GetRenderer();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(64, r->GetVideoWidth());
    EXPECT_EQ(48, r->GetVideoHeight());
    EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::RendererFilter(*p.player));
    EXPECT_NE(nullptr, MediaGraphPlayerTestAccess::CaptureGraphBuilder(*p.player));
    EXPECT_TRUE(MediaGraphPlayerTestAccess::HasControls(*p.player));
    EXPECT_EQ(0.0f, p.player->GetEndPosition());
    EXPECT_TRUE(p.player->GetIsStopped());

    // The camera offers only a capture pin: the preview comes from a tee.
    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
    EXPECT_EQ(1, graphtest::CountFiltersOfClass(graph, CLSID_SmartTee));
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(S_OK, graph->FindFilterByName(L"Video Capture", camera.Put()));
    camera.Reset();

    ASSERT_EQ(S_OK, p.player->StartPlayback());
    std::vector<unsigned> counters;
    DWORD start = GetTickCount();
    while (counters.size() < 3 && GetTickCount() - start < 10000) {
        if (graphtest::WaitForFrame(r, 200)) {
            graphtest::Rgb c = graphtest::PixelAt(r, 1, 1);
            EXPECT_EQ(testcam::kCounterMarkRed, c.r);
            counters.push_back(
                testcam::CounterFromPixel(static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g)));
            r->SetFrameReady(false);
        }
    }
    ASSERT_EQ(3u, counters.size());
    EXPECT_LT(counters[0], counters[1]);
    EXPECT_LT(counters[1], counters[2]);
}

TEST_F(CaptureGraphs, ThreeCamerasPickedByEnumerationPosition) {
    AddCameras(3);
    {
        PlayerWithHost p;
        EXPECT_EQ((std::vector<std::string>{"MT Cam 1", "MT Cam 2", "MT Cam 3"}), Names(*p.player));
        EXPECT_EQ(nullptr, p.player->GetCaptureDeviceName(3));
        EXPECT_EQ(nullptr, p.player->GetCaptureDeviceName(-1));
        p.player->SelectCaptureDeviceByIndex(2);
        ASSERT_EQ(S_OK, p.player->BuildCaptureGraph(graphtest::TestDevice()));
        ASSERT_NE(nullptr, p.player->GetRenderer());
        EXPECT_EQ(128, p.player->GetRenderer()->GetVideoWidth());

        // One build per player: a second one is refused before anything.
        EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
        EXPECT_EQ(std::vector<std::string>{"pCTR"}, p.Messages());
    }
    {
        PlayerWithHost p;
        p.player->SelectCaptureDeviceByIndex(3);
        EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
        EXPECT_TRUE(p.Messages().empty());
        // The renderer made before the failure stays for the player's life,
        // held by the player since no graph holds it yet.
        ASSERT_NE(nullptr, p.player->GetRenderer());
        EXPECT_NE(nullptr, MediaGraphPlayerTestAccess::RendererFilter(*p.player));
        EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
        EXPECT_EQ(std::vector<std::string>{"pCTR"}, p.Messages());
    }
}

// A device without a readable name is left out of the list but counts in
// the build's enumeration: list position 0 names the second device, while
// index 0 builds on the first.
TEST_F(CaptureGraphs, UnreadableNameShiftsListAgainstBuild) {
    ASSERT_EQ(S_OK, cams_.AddUnnamed("MT Cam 1", 48, 32));
    ASSERT_EQ(S_OK, cams_.Add("MT Cam 2", 80, 60));
    PlayerWithHost p;
    EXPECT_EQ(std::vector<std::string>{"MT Cam 2"}, Names(*p.player));
    p.player->SelectCaptureDeviceByIndex(0);
    ASSERT_EQ(S_OK, p.player->BuildCaptureGraph(graphtest::TestDevice()));
    ASSERT_NE(nullptr, p.player->GetRenderer());
    EXPECT_EQ(48, p.player->GetRenderer()->GetVideoWidth());
    EXPECT_EQ(32, p.player->GetRenderer()->GetVideoHeight());
}

// How the build chose a camera's format on this platform, whose capture
// graph builder finds no converter from YUY2 and no MJPG decoder (Wine 8 and
// 10 alike: the AVI Decompressor has no codec for either, and the Color
// Converter DMO is not offered to it): the camera's own format as the
// builder connects it, else another format the camera offers that the
// builder can connect, else our capture decoder. Frames arrive every way.
TEST_F(CaptureGraphs, EachKindOfCameraConnectsInAFormatThePlatformCanShow) {
    const struct {
        const char* formats;
        GUID connected;
        bool throughDecoder;
    } kinds[] = {
        {.formats = "RGB24", .connected = MEDIASUBTYPE_RGB24, .throughDecoder = false},
        {.formats = "YUY2", .connected = MEDIASUBTYPE_YUY2, .throughDecoder = true},
        {.formats = "MJPG", .connected = MEDIASUBTYPE_MJPG, .throughDecoder = true},
        {.formats = "YUY2,MJPG", .connected = MEDIASUBTYPE_YUY2, .throughDecoder = true},
        {.formats = "YUY2,MJPG,RGB24", .connected = MEDIASUBTYPE_RGB24, .throughDecoder = false},
        {.formats = "NV12,YUY2", .connected = MEDIASUBTYPE_YUY2, .throughDecoder = true},
        {.formats = "NV12,RGB24", .connected = MEDIASUBTYPE_RGB24, .throughDecoder = false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.formats);
        ASSERT_EQ(S_OK, cams_.AddDevice("MT Cam 1", nullptr, kind.formats, "160x120@5-30,320x240@5-30"));
        PlayerWithHost p;
        p.player->SelectCaptureDeviceByIndex(0);
        ASSERT_EQ(S_OK, p.player->BuildCaptureGraph(graphtest::TestDevice()));
        EXPECT_TRUE(p.Messages().empty());
        TextureRenderer* r = p.player->GetRenderer();
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(160, r->GetVideoWidth()) << "the camera's default size";

        IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
        ComPtr<IBaseFilter> camera;
        ASSERT_EQ(S_OK, graph->FindFilterByName(L"Video Capture", camera.Put()));
        ComPtr<IEnumPins> pins;
        ComPtr<IPin> pin;
        ASSERT_EQ(S_OK, camera->EnumPins(pins.Put()));
        ASSERT_EQ(S_OK, pins->Next(1, pin.Put(), nullptr));
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(S_OK, pin->ConnectionMediaType(&mt));
        EXPECT_EQ(kind.connected, mt.subtype);
        FreeMediaType(mt);
        pin.Reset();
        pins.Reset();
        camera.Reset();
        // The camera's capture pin is split for preview whichever way.
        EXPECT_EQ(1, graphtest::CountFiltersOfClass(graph, CLSID_SmartTee));
        ComPtr<IBaseFilter> decoder;
        EXPECT_EQ(kind.throughDecoder, graph->FindFilterByName(L"Capture Decoder", decoder.Put()) == S_OK);
        decoder.Reset();

        ASSERT_EQ(S_OK, p.player->StartPlayback());
        ASSERT_TRUE(graphtest::WaitForFrame(r, 10000));
        ASSERT_EQ(S_OK, cams_.Remove("MT Cam 1"));
    }
}

// A camera whose every format neither the platform nor our decoder can
// show (NV12 alone, here) fails the build with a message that names what it
// offers, and the graph keeps nothing of the attempts.
TEST_F(CaptureGraphs, ACameraOfNoFormatThatCanBeShownFailsWithAMessage) {
    ASSERT_EQ(S_OK, cams_.AddDevice("MT Cam 1", nullptr, "NV12", "160x120@5-30,320x240@5-30"));
    PlayerWithHost p;
    p.player->SelectCaptureDeviceByIndex(0);
    EXPECT_EQ(E_FAIL, p.player->BuildCaptureGraph(graphtest::TestDevice()));
    EXPECT_EQ(std::vector<std::string>{"MediaGraphPlayer: no format of the capture device can be shown: NV12"},
              p.Messages());
    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(*p.player);
    ASSERT_NE(nullptr, graph);
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(S_OK, graph->EnumFilters(filters.Put()));
    std::vector<std::wstring> names;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        FILTER_INFO info = {};
        filter->QueryFilterInfo(&info);
        names.push_back(info.achName);
        ReleaseAndNull(info.pGraph);
    }
    filters.Reset();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::wstring>{L"TEXTURERENDERER", L"Video Capture"}), names);
}

}  // namespace
