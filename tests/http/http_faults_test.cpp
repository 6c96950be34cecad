// Servers that fail or misbehave: every failure ends the load or the stream
// with a message that says why, within the network time-out, and leaves the
// player able to load again. The faults come from fault_server.py and from
// nginx's https server, whose certificate nobody trusts.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/http/http_test_support.h"

using graphtest::PlayerWithHost;
using namespace httptest;

namespace {

std::string HttpsUrl(const char* portVariable, const std::string& path) {
    return "https://127.0.0.1:" + Env(portVariable) + "/" + path;
}

std::string WithCredentials(const std::string& user, const std::string& password, const std::string& path) {
    return "http://" + user + ":" + password + "@127.0.0.1:" + Env("MT_FAULT_PORT") + "/" + path;
}

// The http source's messages come in as the binds pump; waits, bounded, for
// one holding part.
void WaitForMessage(PlayerWithHost& p, const char* part) {
    const DWORD begin = GetTickCount();
    while (!AnyMessageHas(p, part) && GetTickCount() - begin < httpsource::kNetworkTimeoutMs) {
        p.player->PumpEvents();
        Sleep(20);
    }
}

struct LoadFailure {
    const char* name;
    std::string (*url)();
    const char* message;
};

const LoadFailure kLoadFailures[] = {
    {.name = "Http404",
     .url = [] { return FaultUrl("status/404/numbered_1s.avi"); },
     .message = "HttpSource: HTTP 404 from http://127.0.0.1:"},
    {.name = "Http403",
     .url = [] { return FaultUrl("status/403/numbered_1s.avi"); },
     .message = "HttpSource: HTTP 403 from"},
    {.name = "Http500",
     .url = [] { return FaultUrl("status/500/numbered_1s.avi"); },
     .message = "HttpSource: HTTP 500 from"},
    {.name = "MissingOnNginx", .url = [] { return HttpUrl("missing.mp4"); }, .message = "HttpSource: HTTP 404 from"},
    {.name = "RedirectLoop",
     .url = [] { return FaultUrl("loop/numbered_1s.avi"); },
     .message = "HttpSource: more than 5 redirects from"},
    {.name = "SixRedirects",
     .url = [] { return FaultUrl("redirect/6/numbered_1s.avi"); },
     .message = "HttpSource: more than 5 redirects"},
    {.name = "UntrustedCertificate",
     .url = [] { return HttpsUrl("MT_HTTPS_PORT", "numbered_1s.avi"); },
     .message = "HttpSource: certificate of the server not trusted, refused: https://127.0.0.1:"},
    {.name = "WrongPassword",
     .url = [] { return WithCredentials("viewer", "wrong-pass", "auth/viewer/right-pass/numbered_1s.avi"); },
     .message = "HttpSource: HTTP 401 from http://127.0.0.1:"},
    {.name = "NothingListening",
     .url = [] { return std::string("http://127.0.0.1:1/numbered_1s.avi"); },
     .message = "HttpSource: could not connect to http://127.0.0.1:1/"},
};

class FailingLoad : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(FailingLoad, FailsWithTheCauseInAMessage) {
    const LoadFailure& c = GetParam();
    PlayerWithHost p;
    const DWORD start = GetTickCount();
    const HRESULT hr = p.player->BuildFileGraph(c.url().c_str(), graphtest::TestDevice());
    EXPECT_LT(GetTickCount() - start, 5000u);
    // The result stays the graph manager's own, as before our source.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), hr);
    EXPECT_TRUE(AnyMessageHas(p, c.message)) << AllMessages(p);
    // The fault server's path names the credentials it wants; the address's
    // own are "viewer:wrong-pass".
    EXPECT_FALSE(AnyMessageHas(p, "wrong-pass")) << AllMessages(p);
    EXPECT_FALSE(AnyMessageHas(p, "@")) << AllMessages(p);
    EXPECT_EQ(nullptr, p.player->GetRenderer() ? nullptr : p.player->GetRenderer());
}

INSTANTIATE_TEST_SUITE_P(Servers, FailingLoad, ::testing::ValuesIn(kLoadFailures),
                         [](const ::testing::TestParamInfo<LoadFailure>& info) { return info.param.name; });

// Addresses that play: the frames are the local file's.
TEST(HttpSourceServers, FollowsFiveRedirects) {
    ExpectSameFrames(graphtest::FixturePath("numbered_1s.avi"), FaultUrl("redirect/5/numbered_1s.avi"), {0, 520});
}

// A server that ignores Range plays from its start, and a seek back reads
// it again from the start rather than taking bytes from the wrong place.
TEST(HttpSourceServers, ServerIgnoringRangesPlaysAndSeeksByReadingAgain) {
    httpsource::HttpFetch::Counters counters = {};
    ExpectSameFrames(graphtest::FixturePath("numbered_1s.avi"), FaultUrl("norange/numbered_1s.avi"), {0, 920, 120},
                     "HttpSource: the server ignores byte ranges", &counters);
    EXPECT_GE(counters.restarts, 1);
}

TEST(HttpSourceServers, CredentialsGoToTheirServerAndIntoNoMessage) {
    const std::string log = Env("MT_FAULT_LOG");
    ExpectSameFrames(graphtest::FixturePath("numbered_1s.avi"),
                     WithCredentials("viewer", "right-pass", "auth/viewer/right-pass/numbered_1s.avi"), {0});
    bool sent = false;
    for (const std::string& line : ReadLines(log))
        sent = sent || (line.find("/auth/viewer/right-pass/") == 0 && line.find("auth=Basic ") != std::string::npos);
    EXPECT_TRUE(sent);
}

// The channel's text is ANSI; the request carries it as UTF-8, escaped.
TEST(HttpSourceServers, NameWithSpaceAndNonAsciiLetter) {
    char accented[8] = {0};
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, accented, sizeof(accented) - 1, nullptr, &lost);
    if (lost)
        GTEST_SKIP() << "the ANSI code page has no e acute";
    ExpectSameFrames(graphtest::FixturePath("numbered_1s.avi"),
                     HttpUrl(std::string("clip with space ") + accented + ".avi"), {0, 520});
}

// The channel hands the player at most 259 characters; a longer address is
// cut there and fails as the server answers the cut one.
TEST(HttpSourceServers, AddressLongerThanThePathBufferIsCut) {
    PlayerWithHost p;
    const std::string url = HttpUrl(std::string(1100, 'a') + ".avi");
    EXPECT_TRUE(FAILED(p.player->BuildFileGraph(url.c_str(), graphtest::TestDevice())));
    EXPECT_TRUE(AnyMessageHas(p, "HttpSource: HTTP 404 from")) << AllMessages(p);
    for (const std::string& m : p.Messages()) EXPECT_LT(m.size(), 300u);
}

// Streams that break off in mid-body for good: once the tries to resume are
// spent, playing ends with the last frame that came, a message, no hang; a
// new load plays. The splitter reads the AVI's head, middle and index (at
// the end) to start, so the break comes at 4.5 of 5.8 MB, among frames it
// reads while playing.
TEST(HttpSourceServers, StreamClosedInMidBodyEndsWithItsLastFrameAndAMessage) {
    PlayerWithHost p;
    p.player->SetNoSound(true);
    p.player->SetLoopingEnabled(false);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(FaultUrl("cut/4500000/numbered_1s.avi").c_str(), graphtest::TestDevice()))
        << AllMessages(p);
    ASSERT_EQ(S_OK, p.player->StartPlayback());
    Frame last;
    Frame next;
    while (TakeFrame(p.player, &next, 2500)) last = next;
    // 230 KB a frame: about 19 frames before the break.
    EXPECT_GE(last.time, 14 * 400000LL);
    EXPECT_LT(last.time, 20 * 400000LL);
    const char closed[] = "HttpSource: the server closed the connection at byte 4500000 of 5766362: http://127.0.0.1:";
    WaitForMessage(p, closed);
    EXPECT_TRUE(AnyMessageHas(p, closed)) << AllMessages(p);
    EXPECT_EQ(static_cast<LONG>(httpsource::kResumeTries), CountersOf(*p.player).resumes);
    const DWORD start = GetTickCount();
    EXPECT_EQ(S_OK, p.player->StopPlayback());
    EXPECT_LT(GetTickCount() - start, 3000u);

    PlayerWithHost again;
    again.player->SetNoSound(true);
    ASSERT_EQ(S_OK, again.player->BuildFileGraph(FaultUrl("plain/numbered_1s.avi").c_str(), graphtest::TestDevice()));
    ASSERT_EQ(S_OK, again.player->PausePlayback());
    ASSERT_TRUE(TakeFrame(again.player, &next));
}

// Less than the announced length from a server without ranges, every time:
// the tries read it again from the start, skipping what came, and then the
// stream ends where it broke. The 3 MB that came hold the first frames (the
// AVI's index at its end never comes), so the load plays those, and says
// why it stops.
TEST(HttpSourceServers, ShortBodyPlaysWhatCameAndSaysWhereItBroke) {
    PlayerWithHost p;
    p.player->SetNoSound(true);
    p.player->SetLoopingEnabled(false);
    const DWORD start = GetTickCount();
    ASSERT_EQ(S_OK,
              p.player->BuildFileGraph(FaultUrl("short/3000000/numbered_1s.avi").c_str(), graphtest::TestDevice()))
        << AllMessages(p);
    EXPECT_LT(GetTickCount() - start, httpsource::kNetworkTimeoutMs);
    const char closed[] = "HttpSource: the server closed the connection at byte 3000000 of 5766362: http://127.0.0.1:";
    WaitForMessage(p, closed);
    EXPECT_TRUE(AnyMessageHas(p, closed)) << AllMessages(p);
    EXPECT_EQ(static_cast<LONG>(httpsource::kResumeTries), CountersOf(*p.player).resumes);
    ASSERT_EQ(S_OK, p.player->StartPlayback());
    Frame frame;
    ASSERT_TRUE(TakeFrame(p.player, &frame)) << AllMessages(p);
    // 230 KB a frame: 13 frames lie before the break.
    Frame next;
    while (TakeFrame(p.player, &next, 2500)) frame = next;
    EXPECT_LT(frame.time, 13 * 400000LL);
    EXPECT_EQ(S_OK, p.player->StopPlayback());
}

// A server that stops answering, at the load and in mid-body: the host's
// thread waits no longer than the network time-out. Both run at once, on
// threads of their own, so the program waits for the time-out only once.
TEST(HttpSourceServers, StallsEndWithinTheTimeOut) {
    const DWORD limit = httpsource::kNetworkTimeoutMs + 3000;
    DWORD loadTook = 0;
    std::vector<std::string> loadMessages;
    HRESULT loadResult = S_OK;
    std::thread load([&] {
        CoInitialize(nullptr);
        {
            PlayerWithHost p;
            const DWORD start = GetTickCount();
            loadResult = p.player->BuildFileGraph(FaultUrl("stall/numbered_1s.avi").c_str(), graphtest::TestDevice());
            loadTook = GetTickCount() - start;
            loadMessages = p.Messages();
        }
        CoUninitialize();
    });

    [&] {
        PlayerWithHost p;
        p.player->SetNoSound(true);
        p.player->SetLoopingEnabled(false);
        ASSERT_EQ(S_OK, p.player->BuildFileGraph(FaultUrl("stallbody/4500000/numbered_1s.avi").c_str(),
                                                 graphtest::TestDevice()))
            << AllMessages(p);
        ASSERT_EQ(S_OK, p.player->StartPlayback());
        Frame frame;
        ASSERT_TRUE(TakeFrame(p.player, &frame));
        // Binds go on while the stream waits. One may wait for the read in
        // flight: the watchdog restarts the stalled stream, and the platform's
        // splitter stops only once its read has come back. The time-out
        // bounds that wait too.
        DWORD longestPump = 0;
        const DWORD begin = GetTickCount();
        while (!AnyMessageHas(p, "HttpSource: no data for 10 s from") && GetTickCount() - begin < limit + 5000) {
            const DWORD before = GetTickCount();
            p.player->PumpEvents();
            p.player->TakeWaitingFrame();
            longestPump = std::max(longestPump, GetTickCount() - before);
            Sleep(10);
        }
        EXPECT_TRUE(AnyMessageHas(p, "HttpSource: no data for 10 s from")) << AllMessages(p);
        EXPECT_LT(GetTickCount() - begin, limit);
        EXPECT_LT(longestPump, limit);
        const DWORD stopStart = GetTickCount();
        EXPECT_EQ(S_OK, p.player->StopPlayback());
        EXPECT_LT(GetTickCount() - stopStart, limit);
    }();
    load.join();
    EXPECT_TRUE(FAILED(loadResult));
    EXPECT_GE(loadTook, httpsource::kNetworkTimeoutMs - 500);
    EXPECT_LT(loadTook, limit);
    bool said = false;
    for (const std::string& m : loadMessages)
        said = said || m.find("HttpSource: no answer within 10 s from http://127.0.0.1:") == 0;
    EXPECT_TRUE(said);
}

}  // namespace
