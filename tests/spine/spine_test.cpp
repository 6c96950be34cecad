// The plug-in as a host sees it: loaded by its file name, entry points found
// by name, channels driven through the exported class.
#include <windows.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "host/ChannelType.h"
#include "host/HostContext.h"
#include "host/Qor_DX8_Texture.h"
#include "plugin/Qor_DX8_MediaTexture.h"

namespace {

// The same digits name the DLL that SetUp loads, and the type record must carry them at byte 80.
// The identifier on the next line likewise matches the base texture module's file name in
// kModules, and is expected at byte 96.
const GUID kOwnType = {0x66E18000, 0x4561, 0x4C3E, {0xBA, 0xD7, 0x5B, 0xEF, 0xF4, 0x1D, 0xCF, 0xB8}};
const GUID kBaseTextureType = {0xD15ACBE4, 0x4B76, 0x4F21, {0x8D, 0xF8, 0x39, 0xF8, 0xA7, 0x47, 0xCC, 0x50}};

// These signatures must match the exports exactly. GetProcAddress returns an untyped address, so
// the compiler can't notice a difference.
typedef ChannelType* (*GetTypeFn)();
typedef Qor_DX8_MediaTexture* (*InitDLLFn)();

// Loads the plug-in by file name for each test and drops that reference afterwards. A channel got
// from initDLL_ must be deleted inside the test body, because its code and virtual table live in
// the module.
class PluginModule : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs. That is why module_
    // starts as null and is tested before FreeLibrary.
    void SetUp() override {
        module_ = LoadLibraryA("66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll");
        ASSERT_NE(module_, nullptr);
        // Through void(*)() on the way, the one cast between function types
        // that is allowed without a warning.
        getType_ = reinterpret_cast<GetTypeFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "GetType")));
        initDLL_ = reinterpret_cast<InitDLLFn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, "InitDLL")));
        ASSERT_NE(getType_, nullptr);
        ASSERT_NE(initDLL_, nullptr);
        // The sinks hang off the current host context, not the fixture, so messages from an
        // earlier test could still be in them.
        HostContext::GetCurrent()->MessageSink.Clear();
        HostContext::GetCurrent()->SecondMessageSink.Clear();
    }
    void TearDown() override {
        if (module_)
            FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
    GetTypeFn getType_ = nullptr;
    InitDLLFn initDLL_ = nullptr;
};

// Reads the record by raw byte offset instead of by member name, so a shifted layout fails even
// where the code still compiles.
TEST_F(PluginModule, TypeRecordIsStableAndFilledAtItsOffsets) {
    ChannelType* first = getType_();
    // The copy has to be taken before the second call. Both calls should return the same address,
    // so comparing the two pointers' contents afterwards would compare the memory with itself.
    unsigned char snapshot[sizeof(ChannelType)];
    memcpy(snapshot, first, sizeof(snapshot));
    ChannelType* second = getType_();

    ASSERT_EQ(first, second);
    EXPECT_EQ(0, memcmp(snapshot, second, sizeof(snapshot)));

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(first);
    EXPECT_STREQ("MediaTexture", reinterpret_cast<const char*>(bytes));
    EXPECT_EQ(0, memcmp(bytes + 80, &kOwnType, 16));
    EXPECT_EQ(0, memcmp(bytes + 96, &kBaseTextureType, 16));
    int flags;
    memcpy(&flags, bytes + 120, 4);
    EXPECT_EQ(1, flags);

    // The host's own bytes keep what its constructor put there.
    ChannelType fresh;
    const unsigned char* hostBytes = reinterpret_cast<const unsigned char*>(&fresh);
    // The name takes 12 characters and a terminator, bytes 0 to 12, so the host's part starts at
    // 13 and runs 67 bytes up to the first identifier at 80. The two identifiers end at 112, which
    // leaves 8 host bytes before the flag at 120 and 8 more after it from 124.
    EXPECT_EQ(0, memcmp(bytes + 13, hostBytes + 13, 67));
    EXPECT_EQ(0, memcmp(bytes + 112, hostBytes + 112, 8));
    EXPECT_EQ(0, memcmp(bytes + 124, hostBytes + 124, 8));
}

// Holds only for a channel nobody has changed yet. The checks are EXPECTs, so one wrong default
// doesn't hide the others.
void ExpectDefaults(Qor_DX8_MediaTexture* channel) {
    EXPECT_STREQ("http://", channel->GetMediaURL());
    EXPECT_STREQ("", channel->GetFileName());
    EXPECT_STREQ("", channel->GetTruncatedFileName());
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaFile, channel->GetMediaType());
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel->GetPlaybackStatus());
    EXPECT_FALSE(channel->GetIsRenderReady());
    EXPECT_TRUE(channel->GetIsIncludeMediaFile());
    EXPECT_EQ(0xFFFFFFFFul, channel->GetSelectedCaptureDeviceIndex());
    EXPECT_TRUE(channel->GetIsLoopingEnabled());
    EXPECT_TRUE(channel->GetPlayLoad());
    EXPECT_FALSE(channel->GetIsNoSound());
    EXPECT_EQ(1.0f, channel->GetPlaybackRate());
    EXPECT_EQ(0.0f, channel->GetDuration());
    EXPECT_EQ(0.0f, channel->GetStartPosition());
    EXPECT_EQ(0.0f, channel->GetEndPosition());
    EXPECT_EQ(0.0f, channel->GetCurrentPosition());
    EXPECT_STREQ("MediaTexture", channel->GetChannelName());
    EXPECT_EQ(0, channel->GetChildCreationCount());
}

// Both channels are checked before either is changed. Then only a is altered and b is read again,
// so settings kept in shared storage would show up in b.
TEST_F(PluginModule, InitDLLMakesIndependentChannelsWithDefaults) {
    Qor_DX8_MediaTexture* a = initDLL_();
    Qor_DX8_MediaTexture* b = initDLL_();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ExpectDefaults(a);
    ExpectDefaults(b);

    a->SetLoopingEnabled(false);
    a->SetMediaType(Qor_DX8_MediaTexture::MediaURL);
    // There is no setter for the URL here: GetMediaURL hands out the channel's own writable
    // buffer, and the text, 31 characters and a terminator, is written in place.
    strcpy(a->GetMediaURL(), "http://example.invalid/clip.mp4");
    EXPECT_TRUE(b->GetIsLoopingEnabled());
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaFile, b->GetMediaType());
    EXPECT_STREQ("http://", b->GetMediaURL());

    // The host destroys channels through the virtual destructor of the root.
    delete static_cast<Tvm_Channel*>(a);
    delete static_cast<Tvm_Channel*>(b);
}

// A pointer to a virtual member function holds 1 + the byte offset of its
// slot (the Itanium ABI that mingw-w64 follows), which lets the test read
// the table layout the host and the sibling modules call through.
template <typename F>
int SlotOf(F member) {
    // The two words are the function part and the adjustment to the object pointer. Only the first
    // is used below.
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
    ptrdiff_t raw[2];
    memcpy(raw, &member, sizeof(raw));
    EXPECT_EQ(1, raw[0] & 1) << "not virtual";
    // With 4-byte pointers, a raw value of 9 means byte offset 8 and so slot 2. For a non-virtual
    // function the word is a code address, and the number returned after the failed check means
    // nothing.
    return static_cast<int>((raw[0] - 1) / sizeof(void*));
}

// Callers compiled against the table reach a function by its slot alone, so an inserted, removed
// or reordered virtual would send them to the wrong function with no build error.
TEST(VirtualTable, OwnOperationsFollowTheBaseTextureInTableOrder) {
    typedef Qor_DX8_MediaTexture M;
    // The root: the destructor (two entries under this ABI) comes first.
    EXPECT_EQ(2, SlotOf(&Tvm_Channel::CallChannel));
    EXPECT_EQ(18, SlotOf(&Tvm_Channel::GetFeedbackClass));
    EXPECT_EQ(19, SlotOf(&Qor_DX8_D3DDeviceUse::InvalidateDeviceObjects));
    EXPECT_EQ(21, SlotOf(&Qor_DX8_Texture::Release));
    // The base's last slot is measured, not written as a number, so the positions below are
    // relative to wherever the base texture's table ends.
    int last = SlotOf(&Qor_DX8_Texture::GetUseCorrectGamma);

    // The order of this list is the rule under test. SetTexturePointer at index 0 must sit at last
    // + 1 and GetPlaybackRate at index 3 at last + 4. An operation inserted midway in the class
    // shifts those behind it, which shows as a run of failures from that index on.
    const int own[] = {SlotOf(&M::SetTexturePointer),
                       SlotOf(&M::GetIsRenderReady),
                       SlotOf(&M::SetPlaybackRate),
                       SlotOf(&M::GetPlaybackRate),
                       SlotOf(&M::GetDuration),
                       SlotOf(&M::GetFileName),
                       SlotOf(&M::GetTruncatedFileName),
                       SlotOf(&M::GetMediaURL),
                       SlotOf(&M::SetStartPosition),
                       SlotOf(&M::SetEndPosition),
                       SlotOf(&M::GetStartPosition),
                       SlotOf(&M::GetEndPosition),
                       SlotOf(&M::SeekToPosition),
                       SlotOf(&M::StartPlayback),
                       SlotOf(&M::StopPlayback),
                       SlotOf(&M::PausePlayback),
                       SlotOf(&M::RewindPlayback),
                       SlotOf(&M::GetCurrentPosition),
                       SlotOf(&M::GetPlaybackStatus),
                       SlotOf(&M::SetMediaType),
                       SlotOf(&M::GetMediaType),
                       SlotOf(&M::SetLoopingEnabled),
                       SlotOf(&M::GetIsLoopingEnabled),
                       SlotOf(&M::SetPlayLoad),
                       SlotOf(&M::GetPlayLoad),
                       SlotOf(&M::GetCaptureDevicesCount),
                       SlotOf(&M::GetCaptureDeviceName),
                       SlotOf(&M::SelectCaptureDeviceByIndex),
                       SlotOf(&M::GetSelectedCaptureDeviceIndex),
                       SlotOf(&M::CacheCaptureDeviceList),
                       SlotOf(&M::SetIncludeMediaFile),
                       SlotOf(&M::GetIsIncludeMediaFile),
                       SlotOf(&M::SetNoSound),
                       SlotOf(&M::GetIsNoSound),
                       SlotOf(&M::ReCreateTexture),
                       SlotOf(&M::GetPixelValue)};
    for (size_t i = 0; i < sizeof(own) / sizeof(own[0]); ++i)
        EXPECT_EQ(last + 1 + static_cast<int>(i), own[i]) << "own operation " << i;

    // Overrides keep the base's slots.
    EXPECT_EQ(SlotOf(&Qor_DX8_Texture::SetTexture), SlotOf(&M::SetTexture));
    // A virtual whose signature no longer matched the base would get a new slot instead of
    // replacing the old entry, and the two numbers would differ.
    EXPECT_EQ(SlotOf(&Tvm_Channel::SaveChannel), SlotOf(&M::SaveChannel));
}

// These tests construct the channel class directly, without going through InitDLL, and start with
// both message sinks empty so that counts are exact.
class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        HostContext::GetCurrent()->MessageSink.Clear();
        HostContext::GetCurrent()->SecondMessageSink.Clear();
    }
    ShowDebugMessage& Second() { return HostContext::GetCurrent()->SecondMessageSink; }
};

TEST_F(Channel, NullTexturePointerIsReportedToTheSecondSink) {
    Qor_DX8_MediaTexture channel;
    channel.SetTexturePointer(nullptr);
    EXPECT_FALSE(channel.GetIsRenderReady());
    // Fatal on purpose: GetText(0) below needs a first message to exist.
    ASSERT_EQ(1, Second().GetCount());
    EXPECT_STREQ("Invalid media texture set", Second().GetText(0));
    EXPECT_EQ(0, HostContext::GetCurrent()->MessageSink.GetCount());
}

TEST_F(Channel, DeviceLossWithoutTextureChangesNothing) {
    Qor_DX8_MediaTexture channel;
    channel.InvalidateDeviceObjects();
    EXPECT_FALSE(channel.GetIsRenderReady());
    EXPECT_EQ(0, HostContext::GetCurrent()->MessageSink.GetCount());
}

TEST_F(Channel, LoadFromMemoryIsAcceptedAndIgnored) {
    Qor_DX8_MediaTexture channel;
    char data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(channel.LoadTextureFromMemory(data, 4));
    // Null data with a negative length gets the same answer as a real buffer, so the result can't
    // depend on reading the arguments.
    EXPECT_TRUE(channel.LoadTextureFromMemory(nullptr, -1));
    EXPECT_FALSE(channel.GetIsRenderReady());
    EXPECT_STREQ("", channel.GetFileName());
}

TEST_F(Channel, PositionsAreStoredWhilePlayerClampsWithoutGraph) {
    Qor_DX8_MediaTexture channel;
    // With a duration of 0 the permitted range is just 0, so 500 here and 250 below both read back
    // as 0.
    channel.SetEndPosition(500.0f);
    // No graph: the player clamps against a duration of 0.
    EXPECT_EQ(0.0f, channel.GetEndPosition());
    channel.SetStartPosition(250.0f);
    EXPECT_EQ(0.0f, channel.GetStartPosition());
    channel.SetPlaybackRate(2.0f);
    EXPECT_EQ(1.0f, channel.GetPlaybackRate());  // read from the graph, which is absent
    // Unlike a position, the index is not clamped: 2 reads back as 2, without the test asking how
    // many devices the machine has.
    channel.SelectCaptureDeviceByIndex(2);
    EXPECT_EQ(2ul, channel.GetSelectedCaptureDeviceIndex());
    channel.SetPlayLoad(false);
    EXPECT_FALSE(channel.GetPlayLoad());
    // With no graph to run, a start request leaves the status at stopped.
    channel.StartPlayback();
    EXPECT_EQ(Qor_DX8_MediaTexture::PlaybackStopped, channel.GetPlaybackStatus());
}

// The source's settings are moved away from their defaults first, so a copied value can be told
// from one the new channel simply started with.
TEST_F(Channel, CopiesTakeSettingsButNotPlaybackState) {
    Qor_DX8_MediaTexture source;
    source.SetMediaType(Qor_DX8_MediaTexture::MediaURL);
    strcpy(source.GetMediaURL(), "http://example.invalid/a.mp4");
    strcpy(source.GetFileName(), "C:\\media\\clip.avi");
    strcpy(source.GetTruncatedFileName(), "clip.avi");
    source.SetIncludeMediaFile(false);
    source.SetLoopingEnabled(false);
    source.SetPlayLoad(false);
    source.SelectCaptureDeviceByIndex(1);

    // On the heap so that it can be destroyed while the source is still alive.
    Qor_DX8_MediaTexture* copy = new Qor_DX8_MediaTexture(source);
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaURL, copy->GetMediaType());
    EXPECT_STREQ("http://example.invalid/a.mp4", copy->GetMediaURL());
    EXPECT_STREQ("C:\\media\\clip.avi", copy->GetFileName());
    EXPECT_STREQ("clip.avi", copy->GetTruncatedFileName());
    EXPECT_FALSE(copy->GetIsIncludeMediaFile());
    // Compares addresses, not text: the copy needs its own buffer, or writing one channel's URL
    // would change the other's.
    EXPECT_NE(copy->GetMediaURL(), source.GetMediaURL());
    // The copy's new player keeps its own defaults until the copy's first load.
    EXPECT_TRUE(copy->GetIsLoopingEnabled());
    // The source selected index 1, yet the copy reports the unselected value, because the
    // selection, like looping, is answered by the player and the copy has a new one.
    EXPECT_EQ(0xFFFFFFFFul, copy->GetSelectedCaptureDeviceIndex());
    EXPECT_FALSE(copy->GetIsRenderReady());

    Qor_DX8_MediaTexture target;
    // A fresh player would answer true, as the copy's does above. Reading false after the
    // assignment therefore shows that the player was not replaced by a new one.
    target.SetLoopingEnabled(false);  // reaches target's own player
    target = source;
    EXPECT_EQ(Qor_DX8_MediaTexture::MediaURL, target.GetMediaType());
    EXPECT_STREQ("clip.avi", target.GetTruncatedFileName());
    EXPECT_FALSE(target.GetIsLoopingEnabled());  // the target keeps its player

    // If a player were shared, this would destroy it under the other channels, and the rewinds
    // below would use freed memory.
    delete copy;
    // Source and target still work with their own players.
    source.RewindPlayback();
    target.RewindPlayback();
}

// The number of devices depends on the machine, so the test checks only relations: an index equal
// to the count is the first one past the end and gives null, as does the unselected value.
TEST_F(Channel, CaptureDeviceAccessorsForwardToThePlayer) {
    Qor_DX8_MediaTexture channel;
    int count = channel.GetCaptureDevicesCount();
    EXPECT_GE(count, 0);
    EXPECT_EQ(nullptr, channel.GetCaptureDeviceName(static_cast<unsigned long>(count)));
    EXPECT_EQ(nullptr, channel.GetCaptureDeviceName(0xFFFFFFFFul));
    // Building the list again must replace the old entries. Appending to them would raise the
    // count.
    channel.CacheCaptureDeviceList();
    EXPECT_EQ(count, channel.GetCaptureDevicesCount());
}

// Every module the build makes carries its version resource, read back as
// an integrator's installer or Explorer reads it.
struct ModuleVersion {
    const wchar_t* file;
    const wchar_t* description;  // the start of its FileDescription
};

// A new module needs a row here to be checked. The file name's spelling and case matter, since it
// is also compared with the name strings inside the resource.
const ModuleVersion kModules[] = {
    {.file = L"66E18000-4561-4C3E-BAD7-5BEFF41DCFB8.dll", .description = L"MediaTexture channel"},
    {.file = L"Scenecore.dll", .description = L"Stand-in for the host engine"},
    {.file = L"D15ACBE4-4B76-4F21-8DF8-39F8A747CC50.dll",
     .description = L"Stand-in for the host's base texture module"},
    {.file = L"1A58C061-79B5-40DC-BE45-8DEAE251BF8E.dll", .description = L"Stand-in for the host's device-use module"},
    {.file = L"MediaTextureTestCamera.dll", .description = L"MediaTexture Test Camera"},
    {.file = L"MediaTextureTestSources.dll", .description = L"MediaTexture test source filters"},
};

// Builds a full path from the running program's folder, so the result doesn't depend on the
// current directory. From C:\out\tests.exe the part up to and including the last separator,
// C:\out\, is kept. With no separator, npos + 1 wraps to 0 and the bare file name is returned.
std::wstring BesideThisProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

// Strings are filed under a language and code page, so the first translation pair is read to build
// the key. A failed lookup returns a marker in brackets, which then appears in the caller's failed
// comparison.
std::wstring StringValue(const std::vector<BYTE>& block, const wchar_t* name) {
    WORD* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
        size < 2 * sizeof(WORD))
        return L"(no translation)";
    wchar_t key[128];
    // Each number must fill four hex digits: 0x0409 and 0x04B0 give the key part 040904b0. Without
    // the zero padding the lookup would miss.
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &size) || !value)
        return L"(none)";
    // The value points into block, so it is copied before returning.
    return std::wstring(value);
}

// Cuts each wide character down to one char, which keeps ASCII text intact but not other
// characters. It lets the test compare and print ordinary strings.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// An ASSERT that fails for one module ends the whole test, leaving the later rows unchecked, while
// the EXPECTs carry on to the next module.
TEST(VersionResource, EveryModuleNamesTheProductItsFileAndVersion) {
    for (const ModuleVersion& module : kModules) {
        SCOPED_TRACE(Narrow(module.file));
        const std::wstring path = BesideThisProgram(module.file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        // Must have the size just reported and outlive the pointers taken from it, as
        // VerQueryValueW returns addresses inside this buffer.
        std::vector<BYTE> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        ASSERT_GE(fixedSize, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
        // The major version is in the high word and the minor in the low word, so 1.0 is
        // 0x00010000.
        EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS);  // 1.0
        EXPECT_EQ(0u, fixed->dwFileVersionLS);              // .0.0
        EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

        EXPECT_EQ("MediaTexture plug-in", Narrow(StringValue(block, L"ProductName")));
        EXPECT_EQ("1.0.0.0", Narrow(StringValue(block, L"FileVersion")));
        EXPECT_EQ(Narrow(module.file), Narrow(StringValue(block, L"OriginalFilename")));
        const std::wstring file(module.file);
        // Drops the four characters of ".dll", so Scenecore.dll must have the internal name
        // Scenecore.
        EXPECT_EQ(Narrow(file.substr(0, file.size() - 4)), Narrow(StringValue(block, L"InternalName")));
        // Searching backwards from position 0 can match only at the start, so the result is 0 for
        // a matching prefix and npos otherwise. Text after the prefix is free to change.
        EXPECT_EQ(0u, StringValue(block, L"FileDescription").rfind(module.description, 0))
            << Narrow(StringValue(block, L"FileDescription"));
    }
}

}  // namespace
