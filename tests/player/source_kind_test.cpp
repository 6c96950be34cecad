// The one place that tells the kinds of source apart: the text of a file or
// URL load against what the registry says of its protocol.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "player/SourceKind.h"

namespace {

// The protocols the lookup of a case says are registered: the registry of
// this prefix has none for http, and the tests must not register one there
// under a name other programs use.
std::vector<std::string> g_registered;

bool IsRegistered(const std::string& protocol) {
    for (const std::string& p : g_registered)
        if (p == protocol)
            return true;
    return false;
}

struct TextCase {
    const char* text;
    const char* registered;  // the one protocol registered for the case, or null
    SourceKind kind;
    bool ownHttpSource;
};

const TextCase kTextCases[] = {
    {"C:\\media\\clip.avi", nullptr, SourceKind::LocalFile, false},
    {"clip.avi", nullptr, SourceKind::LocalFile, false},
    {"C:/media/clip.avi", nullptr, SourceKind::LocalFile, false},
    {"\\\\server\\share\\clip.avi", nullptr, SourceKind::LocalFile, false},
    {"//server/share/clip.avi", nullptr, SourceKind::LocalFile, false},
    {"", nullptr, SourceKind::LocalFile, false},
    {"http://127.0.0.1:8080/clip.mp4", nullptr, SourceKind::HttpSource, true},
    {"HTTPS://host/clip.mp4", nullptr, SourceKind::HttpSource, true},
    {"http://host/clip.mp4", "http", SourceKind::RegisteredProtocol, true},
    {"https://host/clip.mp4", "http", SourceKind::HttpSource, true},
    {"mms://host/stream", "mms", SourceKind::RegisteredProtocol, false},
    {"rtsp://127.0.0.1:9/clip.mpg", "mms", SourceKind::UnsourcedAddress, false},
    {"file://server/share/clip.avi", nullptr, SourceKind::UnsourcedAddress, false},
    {"httpx://host/clip.mp4", nullptr, SourceKind::UnsourcedAddress, false},
    {"http:/host/clip.mp4", nullptr, SourceKind::LocalFile, false},
    {"://clip.mp4", nullptr, SourceKind::UnsourcedAddress, false},
    // An address anywhere in the text makes it one: no folder holds the name.
    {"C:\\media\\a://b.avi", nullptr, SourceKind::UnsourcedAddress, false},
};

TEST(SourceKinds, TextsOfFileAndUrlLoads) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(std::string(c.text) + " with " + (c.registered ? c.registered : "none") + " registered");
        g_registered.clear();
        if (c.registered)
            g_registered.push_back(c.registered);
        const sourcekind::SourceClass got = sourcekind::OfText(c.text, IsRegistered);
        EXPECT_EQ(c.kind, got.kind);
        EXPECT_EQ(c.ownHttpSource, got.ownHttpSource);
        EXPECT_EQ(c.kind != SourceKind::LocalFile, sourcekind::IsAddress(c.text));
    }
    g_registered.clear();
}

TEST(SourceKinds, CaptureDeviceWhateverTheText) {
    const sourcekind::SourceClass got = sourcekind::OfCaptureDevice();
    EXPECT_EQ(SourceKind::CaptureDevice, got.kind);
    EXPECT_FALSE(got.ownHttpSource);
    EXPECT_FALSE(sourcekind::IsAddress(nullptr));
}

// HKCR\<protocol> of a name no other program uses, removed at the end.
class ProtocolKey {
public:
    explicit ProtocolKey(const char* protocol) : protocol_(protocol) {
        RegDeleteKeyA(HKEY_CLASSES_ROOT, protocol_);
        created_ = RegCreateKeyExA(HKEY_CLASSES_ROOT, protocol_, 0, nullptr, 0, KEY_WRITE, nullptr, &key_, nullptr) ==
                   ERROR_SUCCESS;
    }
    ~ProtocolKey() {
        if (created_)
            RegCloseKey(key_);
        RegDeleteKeyA(HKEY_CLASSES_ROOT, protocol_);
    }
    bool Created() const { return created_; }
    void Set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key_, "Source Filter", 0, type, static_cast<const BYTE*>(data), size));
    }

private:
    const char* protocol_;
    HKEY key_ = nullptr;
    bool created_ = false;
};

// The registry's own word: a protocol counts only with a text value naming
// a source filter.
TEST(SourceKinds, RegisteredProtocolsInTheRegistry) {
    const char kProtocol[] = "mtsourcekindtest";
    const std::string address = std::string(kProtocol) + "://host/clip.mpg";
    EXPECT_FALSE(sourcekind::HasRegisteredSource(kProtocol));
    EXPECT_EQ(SourceKind::UnsourcedAddress, sourcekind::OfText(address.c_str()).kind);
    {
        ProtocolKey key(kProtocol);
        ASSERT_TRUE(key.Created());
        EXPECT_FALSE(sourcekind::HasRegisteredSource(kProtocol)) << "a key without the value";
        key.Set(REG_SZ, "", 1);
        EXPECT_FALSE(sourcekind::HasRegisteredSource(kProtocol)) << "an empty value";
        const DWORD number = 1;
        key.Set(REG_DWORD, &number, sizeof(number));
        EXPECT_FALSE(sourcekind::HasRegisteredSource(kProtocol)) << "a value that is no text";
        const char clsid[] = "{E436EBB6-524F-11CE-9F53-0020AF0BA770}";
        key.Set(REG_SZ, clsid, sizeof(clsid));
        EXPECT_TRUE(sourcekind::HasRegisteredSource(kProtocol));
        EXPECT_EQ(SourceKind::RegisteredProtocol, sourcekind::OfText(address.c_str()).kind);
    }
    EXPECT_FALSE(sourcekind::HasRegisteredSource(kProtocol));
    // No key path is taken for a protocol.
    for (const char* protocol : {"", "CLSID\\{E436EBB6-524F-11CE-9F53-0020AF0BA770}", "a/b"})
        EXPECT_FALSE(sourcekind::HasRegisteredSource(protocol)) << protocol;
}

}  // namespace
