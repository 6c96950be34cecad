// What every persistence test stands on: a scratch folder on disk used as
// the application and project directories, a real Direct3D device, channels
// made by the plug-in's InitDLL, and media files written by avigen.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "host/TvmFileSaver.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tools/avigen/avigen.h"
#include "tools/common/ProjectBytes.h"

class Tvm_ChannelGroup;

namespace persist {

// A saver that records every call and still writes the file when opened.
class RecordingSaver : public TvmFileSaver {
public:
    struct Call {
        char kind;  // 'T' tag, 'B' block size, 'D' data
        std::string tag;
        unsigned long size;
    };
    std::vector<Call> calls;
    // Runs before each data write that follows the "MTMF" tag.
    void (*onMediaData)(RecordingSaver& saver, void* context) = nullptr;
    void* context = nullptr;

    int SaveTag(const char* tag) override;
    int SaveBlockSize(unsigned long size) override;
    int SaveDataToFile(const void* data, unsigned long size) override;

    std::vector<std::string> Tags() const;
    // The declared size and the pieces of the "MTMF" block; -1 without one.
    long long MediaSize() const;
    std::vector<unsigned long> MediaPieces() const;

private:
    bool bInMedia_ = false;
};

// Relative to the process's scratch root; every test gets its own folder.
class PersistenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Folder of this test, and paths below it ('\\' separators).
    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& relative) const { return dir_ + "\\" + relative; }
    std::string AppDir() const { return Path("app"); }
    std::string MovieCache() const { return Path("app\\cache\\movies"); }

    Qor_DX8_MediaTexture* NewChannel();
    void DeleteChannel(Qor_DX8_MediaTexture* channel);

    // A small numbered AVI (frames x, y carry known colours).
    std::string MakeClip(const std::string& relative, int width = 32, int height = 24, int frames = 5);
    void MakeFolder(const std::string& relative);

    // Saves the channel as a one-channel project; returns its bytes.
    Bytes SaveProject(Qor_DX8_MediaTexture* channel, const std::string& relative, bool* saved = nullptr);
    bool LoadProject(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const std::string& relative);
    // Chunks of the channel part, after "TVCH".
    std::vector<Chunk> Chunks(const std::string& relative);

    // Binds the texture until the picture shows the clip made by MakeClip.
    bool ShowsClip(Qor_DX8_MediaTexture* channel, int width, int height);

    int Messages(const char* text) const;
    std::vector<std::string> AllMessages() const;

    static IDirect3DDevice9* Device();
    static const std::string& Root();

private:
    std::string dir_;
    std::vector<Qor_DX8_MediaTexture*> channels_;
};

// Every file below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder);
bool FileExists(const std::string& path);
using filebytes::RemoveTree;

}  // namespace persist
