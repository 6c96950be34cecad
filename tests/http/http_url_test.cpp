// Addresses as the http source takes them apart: the request path it sends,
// the text its messages show, and where a redirect leads with which
// credentials. (A redirect from https needs a server the platform trusts,
// which a test cannot make here; its refusal rests on the scheme found.)
#include <gtest/gtest.h>

#include "player/http/HttpFetch.h"

namespace {

using httpsource::Url;

// What a URL that does not parse is left with is not looked at.
struct ParseCase {
    const wchar_t* text;
    bool ok;
    bool secure = false;
    const wchar_t* host = L"";
    int port = 0;
    const wchar_t* path = L"";
    const char* display = "";
};

const ParseCase kParse[] = {
    {.text = L"http://127.0.0.1:8080/clip.mp4",
     .ok = true,
     .secure = false,
     .host = L"127.0.0.1",
     .port = 8080,
     .path = L"/clip.mp4",
     .display = "http://127.0.0.1:8080/clip.mp4"},
    {.text = L"HTTPS://Example.org/a/b.avi?token=s3cret#part",
     .ok = true,
     .secure = true,
     .host = L"Example.org",
     .port = 443,
     .path = L"/a/b.avi?token=s3cret",
     .display = "https://Example.org/a/b.avi"},
    {.text = L"http://user:pa%3Ass@host/x",
     .ok = true,
     .secure = false,
     .host = L"host",
     .port = 80,
     .path = L"/x",
     .display = "http://host/x"},
    {.text = L"http://host/clip with space \u00e9.avi",
     .ok = true,
     .secure = false,
     .host = L"host",
     .port = 80,
     .path = L"/clip%20with%20space%20%C3%A9.avi",
     .display = "http://host/clip%20with%20space%20%C3%A9.avi"},
    {.text = L"http://[::1]:81/v",
     .ok = true,
     .secure = false,
     .host = L"::1",
     .port = 81,
     .path = L"/v",
     .display = "http://::1:81/v"},
    {.text = L"http://host",
     .ok = true,
     .secure = false,
     .host = L"host",
     .port = 80,
     .path = L"/",
     .display = "http://host/"},
    {.text = L"http://", .ok = false},
    {.text = L"http://host:99999/", .ok = false},
    {.text = L"http://ho st/", .ok = false},
    {.text = L"ftp://host/x", .ok = false},
    {.text = L"C:\\media\\clip.avi", .ok = false},
};

TEST(HttpUrl, ParsesWhatItCanRequestAndShowsNoSecrets) {
    for (const ParseCase& c : kParse) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        Url url;
        ASSERT_EQ(c.ok, httpsource::ParseUrl(c.text, &url));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.secure, url.secure);
        EXPECT_EQ(std::wstring(c.host), url.host);
        EXPECT_EQ(c.port, url.port);
        EXPECT_EQ(std::wstring(c.path), url.path);
        EXPECT_EQ(std::string(c.display), url.Display());
    }
    Url withCredentials;
    ASSERT_TRUE(httpsource::ParseUrl(L"http://user:pa%3Ass@host/x", &withCredentials));
    EXPECT_EQ(L"user", withCredentials.user);
    EXPECT_EQ(L"pa:ss", withCredentials.password);
}

struct RedirectCase {
    const wchar_t* location;
    bool secure;
    const wchar_t* host;
    const wchar_t* path;
    bool keepsCredentials;
};

const RedirectCase kRedirects[] = {
    {.location = L"/other/clip.avi",
     .secure = true,
     .host = L"media.example",
     .path = L"/other/clip.avi",
     .keepsCredentials = true},
    {.location = L"next.avi",
     .secure = true,
     .host = L"media.example",
     .path = L"/dir/next.avi",
     .keepsCredentials = true},
    {.location = L"https://media.example/elsewhere",
     .secure = true,
     .host = L"media.example",
     .path = L"/elsewhere",
     .keepsCredentials = true},
    {.location = L"https://cdn.example/clip.avi",
     .secure = true,
     .host = L"cdn.example",
     .path = L"/clip.avi",
     .keepsCredentials = false},
    {.location = L"//cdn.example/clip.avi",
     .secure = true,
     .host = L"cdn.example",
     .path = L"/clip.avi",
     .keepsCredentials = false},
    // A step down to http is told by the scheme; the source refuses it.
    {.location = L"http://media.example/dir/clip.avi",
     .secure = false,
     .host = L"media.example",
     .path = L"/dir/clip.avi",
     .keepsCredentials = false},
};

TEST(HttpUrl, RedirectsKeepCredentialsOnlyForTheirOwnServer) {
    Url base;
    ASSERT_TRUE(httpsource::ParseUrl(L"https://viewer:secret@media.example/dir/clip.avi?x=1", &base));
    for (const RedirectCase& c : kRedirects) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.location)));
        Url next;
        ASSERT_TRUE(httpsource::ResolveRedirect(base, c.location, &next));
        EXPECT_EQ(c.secure, next.secure);
        EXPECT_EQ(std::wstring(c.host), next.host);
        EXPECT_EQ(std::wstring(c.path), next.path);
        EXPECT_EQ(c.keepsCredentials ? L"secret" : L"", next.password);
    }
}

}  // namespace
