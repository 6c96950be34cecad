// Addresses as the http source takes them apart: the request path it sends,
// the text its messages show, and where a redirect leads with which
// credentials. (A redirect from https needs a server the platform trusts,
// which a test cannot make here; its refusal rests on the scheme found.)
#include <gtest/gtest.h>

#include "player/HttpFetch.h"

namespace {

using httpsource::Url;

struct ParseCase {
    const wchar_t* text;
    bool ok;
    bool secure;
    const wchar_t* host;
    int port;
    const wchar_t* path;
    const char* display;
};

const ParseCase kParse[] = {
    {L"http://127.0.0.1:8080/clip.mp4", true, false, L"127.0.0.1", 8080, L"/clip.mp4",
     "http://127.0.0.1:8080/clip.mp4"},
    {L"HTTPS://Example.org/a/b.avi?token=s3cret#part", true, true, L"Example.org", 443, L"/a/b.avi?token=s3cret",
     "https://Example.org/a/b.avi"},
    {L"http://user:pa%3Ass@host/x", true, false, L"host", 80, L"/x", "http://host/x"},
    {L"http://host/clip with space \u00e9.avi", true, false, L"host", 80, L"/clip%20with%20space%20%C3%A9.avi",
     "http://host/clip%20with%20space%20%C3%A9.avi"},
    {L"http://[::1]:81/v", true, false, L"::1", 81, L"/v", "http://::1:81/v"},
    {L"http://host", true, false, L"host", 80, L"/", "http://host/"},
    {L"http://", false, false, L"", 0, L"", ""},
    {L"http://host:99999/", false, false, L"", 0, L"", ""},
    {L"http://ho st/", false, false, L"", 0, L"", ""},
    {L"ftp://host/x", false, false, L"", 0, L"", ""},
    {L"C:\\media\\clip.avi", false, false, L"", 0, L"", ""},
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
    {L"/other/clip.avi", true, L"media.example", L"/other/clip.avi", true},
    {L"next.avi", true, L"media.example", L"/dir/next.avi", true},
    {L"https://media.example/elsewhere", true, L"media.example", L"/elsewhere", true},
    {L"https://cdn.example/clip.avi", true, L"cdn.example", L"/clip.avi", false},
    {L"//cdn.example/clip.avi", true, L"cdn.example", L"/clip.avi", false},
    // A step down to http is told by the scheme; the source refuses it.
    {L"http://media.example/dir/clip.avi", false, L"media.example", L"/dir/clip.avi", false},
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
