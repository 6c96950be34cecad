#include "tests/http/http_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "dshowbase/comptr.h"

using graphtest::PlayerWithHost;

namespace httptest {

std::string Env(const char* name) {
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n > 0 && n < sizeof(value) ? std::string(value) : std::string();
}

std::string HttpUrl(const std::string& path) {
    return "http://127.0.0.1:" + Env("MT_HTTP_PORT") + "/" + path;
}

std::string FaultUrl(const std::string& path) {
    return "http://127.0.0.1:" + Env("MT_FAULT_PORT") + "/" + path;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool AnyMessageHas(const PlayerWithHost& p, const std::string& part) {
    for (const std::string& m : p.Messages())
        if (m.find(part) != std::string::npos)
            return true;
    return false;
}

std::string AllMessages(const PlayerWithHost& p) {
    std::string all;
    for (const std::string& m : p.Messages()) all += "[" + m + "] ";
    return all;
}

bool TakeFrame(MediaGraphPlayer* player, Frame* out, DWORD timeoutMs) {
    TextureRenderer* r = player->GetRenderer();
    if (!r)
        return false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        player->PumpEvents();
        if (r->IsFrameReady()) {
            if (r->IsWaitingFrameStale()) {
                r->DropStaleFrame();
                continue;
            }
            CAutoLock lock(r->GetFrameLock());
            out->width = r->GetVideoWidth();
            out->height = r->GetVideoHeight();
            const BYTE* buffer = r->GetFrameBuffer();
            out->bgr.assign(buffer, buffer + static_cast<size_t>(out->width) * out->height * 3);
            out->time = -1;
            r->GetWaitingFrameTime(&out->time);
            r->SetFrameReady(false);
            return true;
        }
        Sleep(2);
    }
    return false;
}

size_t DifferingBytes(const Frame& a, const Frame& b) {
    if (a.bgr.size() != b.bgr.size())
        return static_cast<size_t>(-1);
    size_t n = 0;
    for (size_t i = 0; i < a.bgr.size(); ++i) n += a.bgr[i] != b.bgr[i];
    return n;
}

namespace {

ComPtr<IHttpSourceStatus> SourceStatus(MediaGraphPlayer& player) {
    IGraphBuilder* graph = MediaGraphPlayerTestAccess::Graph(player);
    ComPtr<IBaseFilter> source;
    ComPtr<IHttpSourceStatus> status;
    if (graph && SUCCEEDED(graph->FindFilterByName(L"SOURCE", source.Put())) && source)
        source.As(IID_IHttpSourceStatus, &status);
    return status;
}

}  // namespace

httpsource::HttpFetch::Counters CountersOf(MediaGraphPlayer& player) {
    httpsource::HttpFetch::Counters counters = {};
    if (ComPtr<IHttpSourceStatus> status = SourceStatus(player))
        status->GetCounters(&counters);
    return counters;
}

void ExpectSameFrames(const std::string& file, const std::string& url, const std::vector<unsigned>& positions,
                      const char* expectedMessage, httpsource::HttpFetch::Counters* counters) {
    PlayerWithHost local, remote;
    local.player->SetNoSound(true);
    remote.player->SetNoSound(true);
    ASSERT_EQ(S_OK, local.player->BuildFileGraph(file.c_str(), graphtest::TestDevice()));
    ASSERT_EQ(S_OK, remote.player->BuildFileGraph(url.c_str(), graphtest::TestDevice())) << AllMessages(remote);
    EXPECT_EQ(local.player->GetDuration(), remote.player->GetDuration());
    ASSERT_EQ(S_OK, local.player->PausePlayback());
    ASSERT_EQ(S_OK, remote.player->PausePlayback());
    for (unsigned ms : positions) {
        SCOPED_TRACE(ms);
        if (ms > 0) {
            local.player->SeekToPosition(ms);
            remote.player->SeekToPosition(ms);
        }
        Frame a, b;
        ASSERT_TRUE(TakeFrame(local.player, &a));
        ASSERT_TRUE(TakeFrame(remote.player, &b)) << AllMessages(remote);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(0u, DifferingBytes(a, b));
    }
    if (expectedMessage) {
        EXPECT_TRUE(AnyMessageHas(remote, expectedMessage)) << AllMessages(remote);
        EXPECT_EQ(1u, remote.Messages().size()) << AllMessages(remote);
    } else {
        EXPECT_TRUE(remote.Messages().empty()) << AllMessages(remote);
    }
    if (counters)
        *counters = CountersOf(*remote.player);
}

}  // namespace httptest
