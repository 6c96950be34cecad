// A URL channel in a project file, against nginx on 127.0.0.1: the address
// is saved, never the media, and a fresh channel loading the project plays
// from the server again.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/Tvm_ChannelGroup.h"
#include "tests/persistence/persistence_env.h"

using namespace persist;

namespace {

std::string Env(const char* name) {
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    // On success the call returns the length without the terminator, and for a short buffer the
    // size it needs, so n at or above 1024 means nothing usable was written. An unset variable and
    // a too long one both come back as an empty string.
    return n > 0 && n < sizeof(value) ? std::string(value) : std::string();
}

// Counts the log lines that begin with path and a space. The space keeps longer paths out: "/a"
// matches "/a 200" but not "/a.avi 200". A log that cannot be opened counts as 0.
size_t RequestsFor(const std::string& path) {
    std::ifstream in(Env("MT_HTTP_LOG"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.compare(0, path.size() + 1, path + " ") == 0;
    return n;
}

class UrlProject : public PersistenceTest {};

TEST_F(UrlProject, SavesTheAddressAndPlaysFromTheServerAgain) {
    const std::string clip = MakeClip("clip.avi", 32, 24, 25);
    ASSERT_TRUE(CopyFileA(clip.c_str(), (Env("MT_WWW") + "\\project clip.avi").c_str(), FALSE));
    std::string url = "http://127.0.0.1:" + Env("MT_HTTP_PORT") + "/project clip.avi";

    Qor_DX8_MediaTexture* source = NewChannel();
    source->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
    // Asks for embedding on purpose, so that the missing MTMF chunk below shows the URL type
    // overriding the flag.
    source->SetIncludeMediaFile(true);
    ASSERT_TRUE(source->LoadTextureFromFile(&url[0])) << ::testing::PrintToString(AllMessages());
    EXPECT_STREQ(url.c_str(), source->GetMediaURL());
    EXPECT_TRUE(ShowsClip(source, 32, 24));
    SaveProject(source, "url.mtp");
    DeleteChannel(source);
    const std::vector<Chunk> chunks = Chunks("url.mtp");
    EXPECT_EQ(nullptr, FindChunk(chunks, "MTMF")) << "a URL is never embedded";
    // Has to stop the test here, as the next line dereferences the chunk.
    ASSERT_NE(nullptr, FindChunk(chunks, "MTUR"));
    EXPECT_EQ(url, BlockText(FindChunk(chunks, "MTUR")->blocks[0]));

    // Counted after the first channel is deleted and before the load, so a rise points to the
    // loaded channel. The log is searched for the escaped space, while the project keeps a plain
    // one.
    const size_t requestsBefore = RequestsFor("/project%20clip.avi");
    Tvm_ChannelGroup group;
    group.SetProjectDirectory(Dir().c_str());
    Qor_DX8_MediaTexture* loaded = NewChannel();
    ASSERT_TRUE(LoadProject(loaded, &group, "url.mtp"));
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaURL, loaded->GetMediaType());
    EXPECT_STREQ(url.c_str(), loaded->GetMediaURL());
    EXPECT_FALSE(loaded->GetIsIncludeMediaFile());
    EXPECT_TRUE(ShowsClip(loaded, 32, 24));
    EXPECT_GT(RequestsFor("/project%20clip.avi"), requestsBefore) << "played from the server";
    EXPECT_EQ(0u, FilesBelow(AppDir()).size()) << "nothing cached for a URL";
    EXPECT_TRUE(AllMessages().empty()) << ::testing::PrintToString(AllMessages());
}

}  // namespace
