// Remembered builds (player/GraphRecipe): the second graph of a kind of file
// is built from the record of the first, and gives the graph and the frames
// that the graph manager's own search gives; a record that no longer fits
// (a filter gone from the registry, another codec under the same extension)
// falls back to the search, silently, and the file plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "dshowbase/comptr.h"
#include "player/GraphRecipe.h"
#include "player/GraphWalk.h"
#include "tests/graphs/graph_test_support.h"
#include "tools/avigen/avigen.h"
#include "tools/testsources/testsources.h"

using graphtest::PlayerWithHost;
using graphtest::TempDir;

namespace {

struct Kind {
    const char* name;
    const char* fixture;  // made by scripts/make-fixtures.sh; null: written here
    bool hasSound;
    const testsources::Shape* shape;  // a test source's file instead of an AVI
};

const Kind kKinds[] = {
    {.name = "AviVideoOnly", .fixture = nullptr, .hasSound = false, .shape = nullptr},
    {.name = "AviWithPcm", .fixture = nullptr, .hasSound = true, .shape = nullptr},
    {.name = "Mp4H264Aac", .fixture = "h264_aac.mp4", .hasSound = true, .shape = nullptr},
    {.name = "Mpeg1Mp2Avi", .fixture = "mpeg1_mp2.avi", .hasSound = true, .shape = nullptr},
    {.name = "H264Mp3Avi", .fixture = "h264_mp3.avi", .hasSound = true, .shape = nullptr},
    {.name = "Mp4TwoSoundTracks", .fixture = "two_sounds.mp4", .hasSound = true, .shape = nullptr},
    {.name = "RawStreamsSource", .fixture = nullptr, .hasSound = true, .shape = &testsources::kShapes[0]},
};

const int kWidth = 64, kHeight = 48;

std::string PathOf(const Kind& k, const TempDir& dir) {
    if (k.fixture)
        return graphtest::FixturePath(k.fixture);
    if (k.shape) {
        const std::string path = dir.File("clip.mtsrc");
        EXPECT_TRUE(testsources::WriteSourceFile(path.c_str(), *k.shape, kWidth, kHeight, 50, 25));
        return path;
    }
    avigen::Options opt;
    opt.width = kWidth;
    opt.height = kHeight;
    opt.frames = 50;
    opt.audio = k.hasSound;
    const std::string path = dir.File(k.hasSound ? "tone.avi" : "plain.avi");
    std::string error;
    EXPECT_TRUE(avigen::WriteAvi(path, opt, &error)) << error;
    return path;
}

std::string GuidText(REFGUID guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return std::string(text, text + wcslen(text));
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
}

std::string FilterText(IBaseFilter* filter) {
    FILTER_INFO info;
    std::string name = "?";
    if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
        name = Narrow(info.achName);
        ReleaseAndNull(info.pGraph);
    }
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    return name + " " + GuidText(clsid);
}

// The graph as a list of lines: every filter by name and class in the
// graph's own order (which its state changes go by), then, sorted, every
// connection with its pins and the type's GUIDs and format size.
std::vector<std::string> Layout(IGraphBuilder* graph) {
    std::vector<std::string> filters, lines;
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        filters.push_back("filter " + FilterText(filter));
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            ComPtr<IPin> peer;
            if (!graphwalk::IsOutputPin(pin) || FAILED(pin->ConnectedTo(peer.Put())) || !peer)
                return true;
            PIN_INFO to;
            peer->QueryPinInfo(&to);
            ComPtr<IBaseFilter> next(to.pFilter);
            PIN_INFO from;
            pin->QueryPinInfo(&from);
            ReleaseAndNull(from.pFilter);
            AM_MEDIA_TYPE type;
            std::string typeText = "?";
            if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
                typeText = GuidText(type.majortype) + GuidText(type.subtype) + GuidText(type.formattype) + " " +
                           std::to_string(type.cbFormat);
                if (type.pbFormat)
                    CoTaskMemFree(type.pbFormat);
                ReleaseAndNull(type.pUnk);
            }
            lines.push_back("link " + FilterText(filter) + ":" + Narrow(from.achName) + " -> " +
                            FilterText(next.Get()) + ":" + Narrow(to.achName) + " " + typeText);
            return true;
        });
        return true;
    });
    std::sort(lines.begin(), lines.end());
    filters.insert(filters.end(), lines.begin(), lines.end());
    return filters;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// What one build gave: the graph, and the frame buffer's bytes of the
// paused graph's first frame.
struct Built {
    HRESULT hr = E_FAIL;
    std::vector<std::string> layout;
    std::vector<BYTE> firstFrame;
    std::vector<std::string> messages;
};

Built Build(const std::string& path, bool sound) {
    Built b;
    PlayerWithHost p;
    p.player->SetNoSound(!sound);
    b.hr = p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice());
    b.messages = p.Messages();
    if (b.hr != S_OK)
        return b;
    b.layout = Layout(MediaGraphPlayerTestAccess::Graph(*p.player));
    TextureRenderer* r = p.player->GetRenderer();
    EXPECT_EQ(S_OK, p.player->PausePlayback());
    EXPECT_TRUE(graphtest::WaitForFrame(r)) << path;
    if (r->IsFrameReady() && r->GetFrameBuffer()) {
        const BYTE* pixels = r->GetFrameBuffer();
        b.firstFrame.assign(pixels, pixels + r->GetVideoWidth() * r->GetVideoHeight() * 3);
    }
    return b;
}

class RememberedBuild : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(RememberedBuild, GivesTheGraphAndFramesOfTheSearch) {
    const Kind& k = std::get<0>(GetParam());
    const bool sound = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = PathOf(k, dir);
    graphrecipe::ForgetAll();

    const graphrecipe::Counts before = graphrecipe::GetCounts();
    const Built searched = Build(path, sound);
    ASSERT_EQ(S_OK, searched.hr);
    const graphrecipe::Counts first = graphrecipe::GetCounts();
    EXPECT_EQ(before.remembered + 1, first.remembered);
    EXPECT_EQ(before.replayed, first.replayed);

    const Built remembered = Build(path, sound);
    ASSERT_EQ(S_OK, remembered.hr);
    const graphrecipe::Counts second = graphrecipe::GetCounts();
    EXPECT_EQ(first.replayed + 1, second.replayed) << "the second build searched again";
    EXPECT_EQ(first.sourcesMade + 1, second.sourcesMade) << "the graph manager chose the second build's source";
    EXPECT_EQ(first.fellBack, second.fellBack);
    EXPECT_EQ(first.remembered, second.remembered);
    EXPECT_TRUE(remembered.messages.empty());

    EXPECT_EQ(Joined(searched.layout), Joined(remembered.layout));
    ASSERT_FALSE(searched.firstFrame.empty());
    EXPECT_TRUE(searched.firstFrame == remembered.firstFrame) << "the first frames differ";
}

std::string KindName(const ::testing::TestParamInfo<RememberedBuild::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_SoundOn" : "_SoundOff");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RememberedBuild, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::Bool()),
                         KindName);

// The class of the filter behind the source's "Output" pin.
CLSID SplitterOf(const std::string& path) {
    PlayerWithHost p;
    p.player->SetNoSound(true);
    CLSID clsid = GUID_NULL;
    if (p.player->BuildFileGraph(path.c_str(), graphtest::TestDevice()) != S_OK)
        return clsid;
    ComPtr<IBaseFilter> source;
    MediaGraphPlayerTestAccess::Graph(*p.player)->FindFilterByName(L"SOURCE", source.Put());
    ComPtr<IPin> output(graphtest::FindPin(source.Get(), L"Output"));
    ComPtr<IPin> peer;
    PIN_INFO info;
    if (output && SUCCEEDED(output->ConnectedTo(peer.Put())) && SUCCEEDED(peer->QueryPinInfo(&info))) {
        info.pFilter->GetClassID(&clsid);
        ReleaseAndNull(info.pFilter);
    }
    return clsid;
}

// Nothing registers this class.
const CLSID kUnregistered = {0x5a7b0c10, 0x6d2e, 0x4f3a, {0x9b, 0x41, 0x7c, 0x8d, 0x9e, 0x0f, 0x3c, 0x01}};

TEST(RememberedBuildFallsBack, WhenARememberedFilterIsNoLongerRegistered) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "sound on" : "sound off");
        const std::string path = graphtest::FixturePath("h264_aac.mp4");
        graphrecipe::ForgetAll();
        const CLSID splitter = SplitterOf(path);
        ASSERT_FALSE(IsEqualGUID(splitter, GUID_NULL));
        const Built searched = Build(path, sound);
        ASSERT_EQ(S_OK, searched.hr);
        ASSERT_LT(0, graphrecipe::ReplaceClass(splitter, kUnregistered));

        const graphrecipe::Counts before = graphrecipe::GetCounts();
        const Built again = Build(path, sound);
        const graphrecipe::Counts after = graphrecipe::GetCounts();
        ASSERT_EQ(S_OK, again.hr);
        EXPECT_EQ(before.fellBack + 1, after.fellBack);
        EXPECT_EQ(before.replayed, after.replayed);
        EXPECT_TRUE(again.messages.empty());
        EXPECT_EQ(Joined(searched.layout), Joined(again.layout));
        EXPECT_TRUE(searched.firstFrame == again.firstFrame);
        // The search's build is remembered in place of the broken one.
        EXPECT_EQ(before.remembered + 1, after.remembered);
        EXPECT_EQ(S_OK, Build(path, sound).hr);
        EXPECT_EQ(after.replayed + 1, graphrecipe::GetCounts().replayed);
    }
}

TEST(RememberedBuildFallsBack, ForAFileOfTheSameExtensionWithAnotherCodec) {
    TempDir dir;
    const Kind plain = kKinds[0];
    const std::string uncompressed = PathOf(plain, dir);
    for (const char* fixture : {"mpeg1_mp2.avi", "h264_mp3.avi"})
        for (const bool sound : {false, true}) {
            SCOPED_TRACE(std::string(fixture) + (sound ? ", sound on" : ", sound off"));
            const std::string path = graphtest::FixturePath(fixture);
            // What the search gives for the other file on its own.
            graphrecipe::ForgetAll();
            const Built alone = Build(path, sound);
            ASSERT_EQ(S_OK, alone.hr);

            graphrecipe::ForgetAll();
            ASSERT_EQ(S_OK, Build(uncompressed, sound).hr);
            const graphrecipe::Counts before = graphrecipe::GetCounts();
            const Built other = Build(path, sound);
            const graphrecipe::Counts after = graphrecipe::GetCounts();
            ASSERT_EQ(S_OK, other.hr);
            EXPECT_TRUE(other.messages.empty());
            EXPECT_EQ(before.replayed, after.replayed) << "the uncompressed file's build was used";
            EXPECT_EQ(before.remembered + 1, after.remembered);
            EXPECT_EQ(Joined(alone.layout), Joined(other.layout));
            EXPECT_TRUE(alone.firstFrame == other.firstFrame);

            // Both kinds are remembered now, each for its own files.
            EXPECT_EQ(S_OK, Build(uncompressed, sound).hr);
            EXPECT_EQ(S_OK, Build(path, sound).hr);
            EXPECT_EQ(after.replayed + 2, graphrecipe::GetCounts().replayed);
        }
}

// The source of a record made by its class: a class no longer registered,
// or a file under the same extension in another container (an MP4 named
// .avi), which the record's source type does not fit, is built as the
// search builds it, silently.
TEST(RememberedBuildFallsBack, WhenTheRememberedSourceDoesNotFit) {
    TempDir dir;
    const std::string avi = PathOf(kKinds[0], dir);
    const std::string mp4 = graphtest::FixturePath("h264_aac.mp4");
    const std::string mp4NamedAvi = dir.File("h264_aac_in_mp4.avi");
    ASSERT_TRUE(CopyFileA(mp4.c_str(), mp4NamedAvi.c_str(), FALSE));
    struct Case {
        const char* name;
        const std::string& remembered;  // built first, to be remembered
        const std::string& loaded;      // then built from the record, or searched for
        bool unregisterSource;          // the record's source class is taken from the registry
    };
    const Case cases[] = {
        {"source class no longer registered", avi, avi, true},
        {"an MP4 named .avi", avi, mp4NamedAvi, false},
    };
    for (const Case& c : cases)
        for (const bool sound : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sound ? ", sound on" : ", sound off"));
            graphrecipe::ForgetAll();
            const Built alone = Build(c.loaded, sound);
            ASSERT_EQ(S_OK, alone.hr);

            graphrecipe::ForgetAll();
            ASSERT_EQ(S_OK, Build(c.remembered, sound).hr);
            if (c.unregisterSource) {
                PlayerWithHost p;
                p.player->SetNoSound(true);
                ASSERT_EQ(S_OK, p.player->BuildFileGraph(c.remembered.c_str(), graphtest::TestDevice()));
                ComPtr<IBaseFilter> source;
                MediaGraphPlayerTestAccess::Graph(*p.player)->FindFilterByName(L"SOURCE", source.Put());
                ASSERT_NE(nullptr, source.Get());
                CLSID sourceClass = GUID_NULL;
                source->GetClassID(&sourceClass);
                ASSERT_LT(0, graphrecipe::ReplaceClass(sourceClass, kUnregistered));
            }
            const graphrecipe::Counts before = graphrecipe::GetCounts();
            const Built again = Build(c.loaded, sound);
            const graphrecipe::Counts after = graphrecipe::GetCounts();
            ASSERT_EQ(S_OK, again.hr);
            EXPECT_TRUE(again.messages.empty());
            EXPECT_EQ(before.replayed, after.replayed);
            EXPECT_EQ(before.remembered + 1, after.remembered);
            EXPECT_EQ(Joined(alone.layout), Joined(again.layout));
            EXPECT_TRUE(alone.firstFrame == again.firstFrame);
        }
}

// Two records that start alike (the same splitter under the same extension)
// and differ in what it offers: a file of the one without sound, after the
// one with sound was used last, is built from its own record and gets the
// graph of its own search, with nothing of the other's (a sound renderer
// left unconnected in the graph would clock it and slow every restart).
TEST(RememberedBuild, OfTwoRecordsOfOneStartTheFileGetsItsOwn) {
    const std::string pictureOnly = graphtest::FixturePath("numbered_1s.mp4");
    const std::string withSound = graphtest::FixturePath("h264_aac.mp4");
    graphrecipe::ForgetAll();
    const Built alone = Build(pictureOnly, true);
    ASSERT_EQ(S_OK, alone.hr);

    graphrecipe::ForgetAll();
    ASSERT_EQ(S_OK, Build(pictureOnly, true).hr);
    ASSERT_EQ(S_OK, Build(withSound, true).hr);
    const graphrecipe::Counts before = graphrecipe::GetCounts();
    const Built again = Build(pictureOnly, true);
    const graphrecipe::Counts after = graphrecipe::GetCounts();
    ASSERT_EQ(S_OK, again.hr);
    EXPECT_EQ(before.replayed + 1, after.replayed) << "not built from its record";
    EXPECT_EQ(Joined(alone.layout), Joined(again.layout));
    EXPECT_TRUE(alone.firstFrame == again.firstFrame);
}

}  // namespace
