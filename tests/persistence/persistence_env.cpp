/*
 * Supplies the on-disk and Direct3D ground that the persistence tests stand on, plus a saver that
 * logs its calls. One scratch root and one device serve the whole process: they are made when the
 * first suite starts and released by a global environment after the last test. Each test then gets
 * its own folder below that root, which becomes the application directory, and its channels are
 * owned by the fixture until the test deletes them or TearDown does. Clips and projects are
 * written as real files there, and the helpers read them back as bytes, chunks, pixels or file
 * lists for comparison.
 */
#include "tests/persistence/persistence_env.h"

#include <stdio.h>
#include <string.h>

#include "host/HostContext.h"
#include "host/Qor_DX8_D3DDeviceUse.h"
#include "host/TvmFileLoader.h"
#include "plugin/PluginEntry.h"
#include "tests/support/channel_fixture.h"
#include "tests/support/d3d_test_device.h"
#include "tools/mtplay/ProjectFile.h"

namespace persist {

// The media flag follows the latest tag, so it stays set through all data writes after "MTMF" and
// drops at the next different tag.
int RecordingSaver::SaveTag(const char* tag) {
    calls.push_back(Call{'T', tag, 0});
    bInMedia_ = strcmp(tag, "MTMF") == 0;
    return TvmFileSaver::SaveTag(tag);
}

int RecordingSaver::SaveBlockSize(unsigned long size) {
    calls.push_back(Call{'B', "", size});
    return TvmFileSaver::SaveBlockSize(size);
}

int RecordingSaver::SaveDataToFile(const void* data, unsigned long size) {
    // The callback runs before this piece is recorded or written, so the saver it receives still
    // ends with the previous call.
    if (bInMedia_ && onMediaData)
        onMediaData(*this, context);
    calls.push_back(Call{'D', "", size});
    return TvmFileSaver::SaveDataToFile(data, size);
}

std::vector<std::string> RecordingSaver::Tags() const {
    std::vector<std::string> tags;
    for (const Call& call : calls) {
        if (call.kind == 'T')
            tags.push_back(call.tag);
    }
    return tags;
}

// Distinguishes two failures: -1 means that no "MTMF" tag was saved, -2 that the call right after
// it was not a block size. For the calls T "MTMF", B 500, D 500 the result is 500.
long long RecordingSaver::MediaSize() const {
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == 'T' && calls[i].tag == "MTMF")
            return i + 1 < calls.size() && calls[i + 1].kind == 'B' ? static_cast<long long>(calls[i + 1].size) : -2;
    }
    return -1;
}

// Gives one entry per data write, so a block written as 300 and then 200 bytes yields {300, 200};
// the sum can be checked against MediaSize().
std::vector<unsigned long> RecordingSaver::MediaPieces() const {
    std::vector<unsigned long> pieces;
    bool inMedia = false;
    for (const Call& call : calls) {
        if (call.kind == 'T')
            inMedia = call.tag == "MTMF";
        else if (inMedia && call.kind == 'D')
            pieces.push_back(call.size);
    }
    return pieces;
}

namespace {

D3DTestDevice* g_device = nullptr;
std::string g_root;

}  // namespace

IDirect3DDevice9* PersistenceTest::Device() {
    return g_device ? g_device->Device() : nullptr;
}
const std::string& PersistenceTest::Root() {
    return g_root;
}

// googletest calls this once per suite, so both parts are guarded to keep the root and device of
// an earlier suite. A device that could not be created is tried again by the next suite.
void PersistenceTest::SetUpTestSuite() {
    if (g_root.empty()) {
        // Below the working folder rather than the shared temporary one, so
        // the folders around it change only if we write there.
        char cwd[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cwd);
        char root[MAX_PATH];
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        snprintf(root, sizeof(root), "%s\\scratch_%lu", cwd, GetCurrentProcessId());
        g_root = root;
        RemoveTree(g_root);
        CreateDirectoryA(g_root.c_str(), nullptr);
    }
    if (!g_device) {
        g_device = new D3DTestDevice;
        if (FAILED(g_device->Create())) {
            // Back to null, so that Device() returns null and the assertion in SetUp reports the
            // missing device.
            delete g_device;
            g_device = nullptr;
        }
    }
}

namespace {

// Leaves the scratch folder behind only when something failed.
class Cleanup : public ::testing::Environment {
public:
    void TearDown() override {
        // The shared source must let go of the device before it is deleted, or it would keep a
        // dangling pointer.
        Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(nullptr);
        delete g_device;
        g_device = nullptr;
        if (!g_root.empty() && ::testing::UnitTest::GetInstance()->Passed())
            RemoveTree(g_root);
    }
};

::testing::Environment* const g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

}  // namespace

// Builds a folder name such as "RoundTrip.UrlChannelKeepsItsUrlAndSettings". Parameterized tests
// have '/' in their names, which Windows would take for a path separator.
void PersistenceTest::SetUp() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    dir_ = g_root + "\\" + name;
    // A repeated run of the same test in this process finds the same name, so leftovers go first.
    RemoveTree(dir_);
    CreateDirectoryA(dir_.c_str(), nullptr);
    MakeFolder("app");
    HostContext::GetCurrent()->SetApplicationDirectory(AppDir().c_str());
    HostContext::GetCurrent()->MessageSink.Clear();
    HostContext::GetCurrent()->SecondMessageSink.Clear();
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(Device());
    // A fatal failure here makes googletest skip the test body, though TearDown still runs.
    ASSERT_NE(Device(), nullptr) << "no Direct3D 9 device";
}

// Channels go before the folder, because a file that a channel still plays from can resist
// deletion. The folder of a failed test stays for inspection.
void PersistenceTest::TearDown() {
    for (Qor_DX8_MediaTexture* channel : channels_) delete channel;
    channels_.clear();
    Qor_DX8_DeviceSource::GetDefault()->SetDirect3dDevice(Device());
    if (!HasFailure())
        RemoveTree(dir_);
}

// The fixture owns the result: delete it through DeleteChannel, since a plain delete would leave
// the pointer in the list for TearDown to delete again.
Qor_DX8_MediaTexture* PersistenceTest::NewChannel() {
    Qor_DX8_MediaTexture* channel = InitDLL();
    channels_.push_back(channel);
    return channel;
}

// A pointer that is not in the list is ignored.
void PersistenceTest::DeleteChannel(Qor_DX8_MediaTexture* channel) {
    for (size_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i] == channel) {
            channels_.erase(channels_.begin() + i);
            delete channel;
            return;
        }
    }
}

// Creates one level per pass, as CreateDirectoryA does not make missing parents. For
// "project\media" the first pass ends at 7 and makes "project", the second starts at 8, ends at 13
// and makes "project\media". Levels that already exist just fail to be created, which is ignored.
void PersistenceTest::MakeFolder(const std::string& relative) {
    std::string path = dir_;
    size_t at = 0;
    while (at <= relative.size()) {
        size_t next = relative.find('\\', at);
        if (next == std::string::npos)
            next = relative.size();
        path += "\\" + relative.substr(at, next - at);
        CreateDirectoryA(path.c_str(), nullptr);
        at = next + 1;
    }
}

std::string PersistenceTest::MakeClip(const std::string& relative, int width, int height, int frames) {
    size_t slash = relative.rfind('\\');
    if (slash != std::string::npos)
        MakeFolder(relative.substr(0, slash));
    avigen::Options options;
    options.width = width;
    options.height = height;
    options.frames = frames;
    std::string error;
    std::string path = Path(relative);
    EXPECT_TRUE(avigen::WriteAvi(path, options, &error)) << error;
    return path;
}

Bytes PersistenceTest::SaveProject(Qor_DX8_MediaTexture* channel, const std::string& relative, bool* saved) {
    bool result = SaveProjectFile(channel, channel->GetChannelGroup(), Path(relative).c_str());
    if (saved)
        *saved = result;
    return ReadFileBytes(Path(relative));
}

bool PersistenceTest::LoadProject(Qor_DX8_MediaTexture* channel, Tvm_ChannelGroup* group, const std::string& relative) {
    return LoadProjectFile(channel, group, Path(relative).c_str());
}

// The leading "TVCH" is dropped only when it comes first, so callers search the channel's own
// chunks.
std::vector<Chunk> PersistenceTest::Chunks(const std::string& relative) {
    std::vector<Chunk> chunks;
    EXPECT_TRUE(ParseChunks(ReadFileBytes(Path(relative)), &chunks)) << "malformed " << relative;
    if (!chunks.empty() && chunks[0].tag == "TVCH")
        chunks.erase(chunks.begin());
    return chunks;
}

bool PersistenceTest::ShowsClip(Qor_DX8_MediaTexture* channel, int width, int height) {
    // The row and column codes do not depend on the frame, so any frame
    // proves that these are the clip's own pixels.
    const int x = width - 3, y = height - 2;
    avigen::Pixel expected = avigen::ExpectedPixel(0, x, y);
    // Frames arrive asynchronously, so it polls up to 400 times with 10 ms between, about 4
    // seconds at least before giving up. Blue is not compared.
    for (int attempt = 0; attempt < 400; ++attempt) {
        channel->SetTexture(0);
        D3DXVECTOR3 pixel = channel->GetPixelValue(x, y);
        // Adding 0.5 rounds to the nearest step: a colour of 100 that comes back as 99.9999 would
        // otherwise be cut to 99.
        int r = static_cast<int>(pixel.x * 255.0f + 0.5f);
        int g = static_cast<int>(pixel.y * 255.0f + 0.5f);
        if (r == expected.r && g == expected.g && channel->GetTexture() != nullptr)
            return true;
        Sleep(10);
    }
    return false;
}

int PersistenceTest::Messages(const char* text) const {
    return HostContext::GetCurrent()->MessageSink.CountOf(text);
}

std::vector<std::string> PersistenceTest::AllMessages() const {
    return channeltest::MessageTexts(HostContext::GetCurrent()->MessageSink);
}

// Directories are descended into but not listed themselves, so a tree of empty folders gives an
// empty set, as does a folder that does not exist.
static void CollectFiles(const std::string& folder, const std::string& prefix, std::set<std::string>* files) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = data.cFileName;
        // Following these two entries would recurse without end.
        if (name == "." || name == "..")
            continue;
        std::string relative = prefix.empty() ? name : prefix + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectFiles(folder + "\\" + name, relative, files);
        else
            files->insert(relative);
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    CollectFiles(folder, "", &files);
    return files;
}

// True for a directory as well as for a file.
bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace persist
