// The player's list of video capture devices against devices registered in
// this Wine prefix's video input category. Listing needs no working filter,
// so the devices carry made-up class ids; every one is removed again.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "dshowbase/comptr.h"
#include "player/MediaGraphPlayer.h"

namespace {

// Instances of this program all start with this, so leftovers of an
// interrupted run can be told from anybody else's devices.
const wchar_t kInstancePrefix[] = L"mt-player-test-";

// What the mapper needs to take a registration back: the full instance name, prefix included, and
// the class id it was registered under.
struct TestDevice {
    std::wstring instance;
    CLSID clsid;
};

class CaptureDeviceList : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         reinterpret_cast<void**>(&mapper_)));
        // Comes before the baseline is counted: a device left by an interrupted run would
        // otherwise be taken for somebody else's and stop the empty-category case.
        RemoveLeftovers();
        // Devices of other programs sharing the prefix are counted here;
        // only the empty-category case needs there to be none.
        baseline_ = SystemNames().size();
    }
    void TearDown() override {
        // Unregistering goes through mapper_, so it comes before the release, and the release
        // comes before COM is shut down on this thread.
        UnregisterAll();
        ReleaseAndNull(mapper_);
        CoUninitialize();
    }

    void UnregisterAll() {
        // EXPECT rather than ASSERT, so that one device that fails to unregister does not leave
        // the ones after it in the category.
        for (const TestDevice& d : devices_)
            EXPECT_EQ(S_OK, mapper_->UnregisterFilter(&CLSID_VideoInputDeviceCategory, d.instance.c_str(), d.clsid));
        // Lets a test call this in mid-run and register anew: TearDown then finds nothing left to
        // remove, and Register numbers its class ids from the start again.
        devices_.clear();
    }

    // A failed ASSERT in here leaves only this helper, not the test that called it; the test goes
    // on to its own count checks.
    void Register(const std::wstring& instance, const std::wstring& friendlyName) {
        TestDevice device;
        device.instance = kInstancePrefix + instance;
        // The number of devices held now goes into the first field, so the first gets 0x5EC0DE00
        // and the second 0x5EC0DE01. They stay distinct because devices_ only grows until it is
        // cleared as a whole.
        device.clsid = {0x5EC0DE00u + static_cast<unsigned long>(devices_.size()),
                        0x7A11,
                        0x4B0E,
                        {0x9C, 0x11, 0x3E, 0x57, 0xCA, 0x3E, 0x2A, 0x01}};
        REGFILTER2 filter = {};
        filter.dwVersion = 1;
        // This merit keeps automatic graph building from trying a class id that has no filter
        // behind it.
        filter.dwMerit = MERIT_DO_NOT_USE;
        ASSERT_EQ(S_OK, mapper_->RegisterFilter(device.clsid, friendlyName.c_str(), nullptr,
                                                &CLSID_VideoInputDeviceCategory, device.instance.c_str(), &filter));
        // Noted only once registered, so UnregisterAll never asks for a device that did not get
        // in.
        devices_.push_back(device);
    }

    // Deletes the FriendlyName value where the system device enumerator
    // keeps a software device of the category.
    void ForgetFriendlyName(const std::wstring& instance) {
        // The GUID is CLSID_VideoInputDeviceCategory in text form; the subkey below it is the
        // instance name as Register composed it, prefix included.
        std::wstring key = L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance\\";
        key += kInstancePrefix + instance;
        HKEY handle = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_SET_VALUE, &handle));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(handle, L"FriendlyName"));
        RegCloseKey(handle);
    }

    // The friendly names the system enumerator yields, in its order, as ANSI;
    // devices without a readable name are left out.
    static std::vector<std::string> SystemNames() {
        std::vector<std::string> names;
        ComPtr<ICreateDevEnum> devEnum;
        if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devEnum.PutVoid())))
            return names;
        ComPtr<IEnumMoniker> monikers;
        // An empty category gives S_FALSE and no enumerator, which SUCCEEDED would let through;
        // hence the comparison with S_OK.
        if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) == S_OK) {
            ComPtr<IMoniker> moniker;
            while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
                ComPtr<IPropertyBag> bag;
                if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
                    VARIANT v;
                    VariantInit(&v);
                    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) {
                        char ansi[1024];
                        WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, ansi, sizeof(ansi), nullptr, nullptr);
                        names.push_back(ansi);
                    }
                    // Frees the string that Read returned, after its text was copied into names; a
                    // variant left empty by a failed Read passes through unharmed.
                    VariantClear(&v);
                }
            }
        }
        return names;
    }

    // Relies on the player giving a string for each index below its count, as a null pointer
    // cannot become a std::string.
    static std::vector<std::string> PlayerNames(MediaGraphPlayer& player) {
        std::vector<std::string> names;
        for (int i = 0; i < player.GetCaptureDevicesCount(); ++i) names.push_back(player.GetCaptureDeviceName(i));
        return names;
    }

    void RemoveLeftovers() {
        ComPtr<ICreateDevEnum> devEnum;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                         devEnum.PutVoid()));
        ComPtr<IEnumMoniker> monikers;
        // Matches are gathered first and unregistered after the loop, so the category does not
        // change under its own enumerator.
        std::vector<std::pair<std::wstring, CLSID>> found;
        if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) == S_OK) {
            ComPtr<IMoniker> moniker;
            while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
                LPOLESTR display = nullptr;
                ComPtr<IPropertyBag> bag;
                if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &display)) &&
                    SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
                    std::wstring name = display;
                    // The instance name is what follows the last backslash: a display name ending
                    // in "}\mt-player-test-solo" gives "mt-player-test-solo".
                    size_t at = name.rfind(L'\\');
                    name = at == std::wstring::npos ? name : name.substr(at + 1);
                    VARIANT v;
                    VariantInit(&v);
                    CLSID clsid = {};
                    if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
                        CLSIDFromString(v.bstrVal, &clsid);
                    VariantClear(&v);
                    if (name.compare(0, wcslen(kInstancePrefix), kInstancePrefix) == 0)
                        found.push_back(std::make_pair(name, clsid));
                }
                // The display name belongs to the caller and is freed on each turn, also when
                // binding failed; null is allowed.
                CoTaskMemFree(display);
            }
        }
        for (const auto& f : found)
            mapper_->UnregisterFilter(&CLSID_VideoInputDeviceCategory, f.first.c_str(), f.second);
    }

    IFilterMapper2* mapper_ = nullptr;
    std::vector<TestDevice> devices_;
    size_t baseline_ = 0;
};

TEST_F(CaptureDeviceList, AnEmptyCategoryGivesAnEmptyList) {
    ASSERT_EQ(0u, baseline_) << "the video input category of the test prefix is not empty";
    MediaGraphPlayer player;
    EXPECT_EQ(0, player.GetCaptureDevicesCount());
    EXPECT_EQ(nullptr, player.GetCaptureDeviceName(0));
    EXPECT_EQ(nullptr, player.GetCaptureDeviceName(-1));
    EXPECT_EQ(E_FAIL, player.CacheCaptureDeviceList()) << "the category has no enumerator";
    EXPECT_EQ(0, player.GetCaptureDevicesCount());
}

TEST_F(CaptureDeviceList, ListsDevicesInTheEnumeratorsOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::wstring, std::wstring>> devices;  // instance, friendly name
    };
    // Registered out of order, with a duplicate name that must stay.
    const Case cases[] = {
        {.what = "one", .devices = {{L"solo", L"Only Camera"}}},
        {.what = "three", .devices = {{L"c", L"Camera C"}, {L"a", L"Camera A"}, {L"b", L"Camera B"}}},
        {.what = "duplicates", .devices = {{L"x", L"Same Name"}, {L"y", L"Same Name"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& d : c.devices) Register(d.first, d.second);
        std::vector<std::string> expected = SystemNames();
        // Without this count, two lists that both lack the new devices would compare equal and the
        // case would pass.
        ASSERT_EQ(baseline_ + c.devices.size(), expected.size());

        MediaGraphPlayer player;
        EXPECT_EQ(expected, PlayerNames(player));
        const int count = static_cast<int>(expected.size());
        EXPECT_EQ(nullptr, player.GetCaptureDeviceName(count));
        EXPECT_EQ(nullptr, player.GetCaptureDeviceName(-1));
        // Listing again must replace the names, not append to them: "three" would otherwise end
        // with each camera twice.
        EXPECT_EQ(S_OK, player.CacheCaptureDeviceList());
        EXPECT_EQ(expected, PlayerNames(player));

        // The cases share one fixture, so each has to hand the category back at its baseline.
        UnregisterAll();
        ASSERT_EQ(baseline_, SystemNames().size());
    }
}

TEST_F(CaptureDeviceList, ADeviceWithoutAReadableNameIsLeftOut) {
    Register(L"1-first", L"First Camera");
    Register(L"2-nameless", L"Nameless Camera");
    Register(L"3-last", L"Last Camera");
    ForgetFriendlyName(L"2-nameless");
    const std::vector<std::string> expected = SystemNames();
    // Three registered and two expected: this shows that deleting the value took effect before the
    // player is asked.
    ASSERT_EQ(baseline_ + 2, expected.size());

    MediaGraphPlayer player;
    EXPECT_EQ(expected, PlayerNames(player));
    for (const std::string& name : expected) EXPECT_NE("Nameless Camera", name);
}

TEST_F(CaptureDeviceList, ALongNameIsCutToFitTheConversionBuffer) {
    std::wstring longName;
    for (int i = 0; i < 300; ++i) longName += static_cast<wchar_t>(L'a' + i % 26);
    Register(L"long", longName);
    Register(L"short", L"Short");

    // SystemNames is no yardstick here: its larger buffer keeps all 300 letters, where the player
    // keeps 259.
    MediaGraphPlayer player;
    ASSERT_EQ(static_cast<int>(baseline_) + 2, player.GetCaptureDevicesCount());
    bool sawLong = false;
    for (const std::string& name : PlayerNames(player)) {
        // Found by its first 26 letters, which the cut leaves alone, since its place in the list
        // is not fixed.
        if (name.compare(0, 26, "abcdefghijklmnopqrstuvwxyz") != 0)
            continue;
        sawLong = true;
        EXPECT_EQ(259u, name.size());
        EXPECT_EQ(std::string(longName.begin(), longName.begin() + 259), name);
    }
    // Fails the test if no name matched, when the loop would have checked nothing.
    EXPECT_TRUE(sawLong);
}

TEST_F(CaptureDeviceList, RefreshingFollowsTheCategory) {
    Register(L"early", L"Early Camera");
    MediaGraphPlayer player;
    const int before = static_cast<int>(baseline_) + 1;
    ASSERT_EQ(before, player.GetCaptureDevicesCount());

    Register(L"late", L"Late Camera");
    EXPECT_EQ(before, player.GetCaptureDevicesCount()) << "the list is a snapshot";
    EXPECT_EQ(S_OK, player.CacheCaptureDeviceList());
    EXPECT_EQ(SystemNames(), PlayerNames(player));
    EXPECT_EQ(before + 1, player.GetCaptureDevicesCount());

    // With no other devices the category is now empty, and the failing refresh must still drop the
    // two old names; otherwise it succeeds and lists what remains.
    UnregisterAll();
    if (baseline_ == 0) {
        EXPECT_EQ(E_FAIL, player.CacheCaptureDeviceList());
        EXPECT_EQ(0, player.GetCaptureDevicesCount());
        EXPECT_EQ(nullptr, player.GetCaptureDeviceName(0));
    } else {
        EXPECT_EQ(S_OK, player.CacheCaptureDeviceList());
        EXPECT_EQ(SystemNames(), PlayerNames(player));
    }
}

}  // namespace
