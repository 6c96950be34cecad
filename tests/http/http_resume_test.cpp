// Transfers that break while a clip plays from the fault server: what came
// is played, the transfer is taken up again from its first missing byte,
// and a file replaced on the server is never mixed with the one that
// played. Each case is judged by the frames it shows (each the file's own,
// byte for byte), the messages, and the requests the server saw.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/http/http_test_support.h"

using graphtest::PlayerWithHost;
using namespace httptest;

namespace {

const char kLost[] = "HttpSource: connection lost at byte ";
const char kRestarted[] = "MediaGraphPlayer: no frame for too long, playback restarted";

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LONGLONG FileSize(const char* fixture) {
    return static_cast<LONGLONG>(FileBytes(graphtest::FixturePath(fixture)).size());
}

// The clip's frames from its file, by time: each cued on its own where
// the times of cued frames are those of played ones (an AVI's), else as
// they play.
std::map<REFERENCE_TIME, Frame> LocalFrames(const char* fixture, int count, bool cue) {
    std::map<REFERENCE_TIME, Frame> frames;
    PlayerWithHost local;
    local.player->SetNoSound(true);
    local.player->SetLoopingEnabled(false);
    if (local.player->BuildFileGraph(graphtest::FixturePath(fixture).c_str(), graphtest::TestDevice()) != S_OK)
        return frames;
    if (!cue) {
        if (local.player->StartPlayback() != S_OK)
            return frames;
        Frame frame;
        while (static_cast<int>(frames.size()) < count && TakeFrame(local.player, &frame, 3000))
            frames[frame.time] = frame;
        return frames;
    }
    if (local.player->PausePlayback() != S_OK)
        return frames;
    for (int n = 0; n < count; ++n) {
        // Amid the frame's time, clear of its neighbours.
        if (n > 0)
            local.player->SeekToPosition(static_cast<unsigned>(n * 40 + 20));
        Frame frame;
        if (TakeFrame(local.player, &frame))
            frames[frame.time] = frame;
    }
    return frames;
}

const std::map<REFERENCE_TIME, Frame>& ClipFrames(const char* fixture, int count, bool cue) {
    static std::map<std::string, std::map<REFERENCE_TIME, Frame>> cache;
    std::map<REFERENCE_TIME, Frame>& frames = cache[fixture];
    if (frames.empty())
        frames = LocalFrames(fixture, count, cue);
    return frames;
}

size_t CountOf(const std::vector<std::string>& messages, const std::string& part) {
    size_t n = 0;
    for (const std::string& m : messages) n += m.find(part) != std::string::npos;
    return n;
}

struct Played {
    std::vector<Frame> frames;
    DWORD longestBind = 0;
    bool ended = false;  // the player stopped at the clip's end
};

// Plays the built player as the channel's binds would, taking every frame,
// until it stops at the clip's end or shows its last frame, or the stream
// has ended with endMessage and no frame came for a while, or nothing at
// all came for quietMs.
Played PlayOut(PlayerWithHost& p, REFERENCE_TIME lastTime, const char* endMessage, DWORD quietMs) {
    Played played;
    TextureRenderer* r = p.player->GetRenderer();
    if (!r || p.player->StartPlayback() != S_OK)
        return played;
    DWORD lastFrame = GetTickCount();
    const DWORD begin = GetTickCount();
    while (GetTickCount() - begin < 60000) {
        const DWORD before = GetTickCount();
        p.player->PumpEvents();
        p.player->TakeWaitingFrame();
        played.longestBind = std::max(played.longestBind, GetTickCount() - before);
        if (r->IsFrameReady() && r->IsWaitingFrameStale()) {
            r->DropStaleFrame();
        } else if (r->IsFrameReady()) {
            Frame frame;
            {
                CAutoLock lock(r->GetFrameLock());
                frame.width = r->GetVideoWidth();
                frame.height = r->GetVideoHeight();
                const BYTE* buffer = r->GetFrameBuffer();
                frame.bgr.assign(buffer, buffer + static_cast<size_t>(frame.width) * frame.height * 3);
                r->GetWaitingFrameTime(&frame.time);
                r->SetFrameReady(false);
            }
            played.frames.push_back(frame);
            lastFrame = GetTickCount();
            if (frame.time >= lastTime)
                break;
        }
        if (!p.player->GetIsPlaying()) {
            played.ended = true;
            break;
        }
        const DWORD quiet = GetTickCount() - lastFrame;
        if (quiet > quietMs || (endMessage && quiet > 3000 && AnyMessageHas(p, endMessage)))
            break;
        Sleep(5);
    }
    return played;
}

// Every frame shown is the file's own: its frame of that time, or where
// the file's playing let that one go, one of its frames. Returns how many
// different times were shown.
size_t ExpectFramesOfTheFile(const Played& played, const std::map<REFERENCE_TIME, Frame>& file) {
    std::vector<REFERENCE_TIME> times;
    for (const Frame& frame : played.frames) {
        SCOPED_TRACE(frame.time);
        const auto own = file.find(frame.time);
        if (own != file.end()) {
            EXPECT_EQ(0u, DifferingBytes(own->second, frame));
        } else {
            bool any = false;
            for (const auto& each : file) any = any || DifferingBytes(each.second, frame) == 0;
            EXPECT_TRUE(any) << "a frame that is none of the file's";
        }
        times.push_back(frame.time);
    }
    std::sort(times.begin(), times.end());
    return static_cast<size_t>(std::unique(times.begin(), times.end()) - times.begin());
}

// The fault server's log lines for one address, in order.
std::vector<std::string> RequestsFor(const std::string& path) {
    std::vector<std::string> seen;
    for (const std::string& line : ReadLines(Env("MT_FAULT_LOG")))
        if (line.compare(0, path.size() + 1, "/" + path) == 0 && line.size() > path.size() + 1 &&
            line[path.size() + 1] == ' ')
            seen.push_back(line);
    return seen;
}

// What the server was asked for to take a transfer up again.
enum class Resumption {
    kRange,        // a range from the first missing byte, naming the first answer's ETag
    kFromTheStart  // the whole file again, no range
};

struct ResumeCase {
    const char* name;
    // The fault server's path for the clip, of its size.
    std::string (*path)(LONGLONG size);
    LONGLONG (*brokenAt)(LONGLONG size);  // the first byte missing when it broke
    size_t tries;                         // "connection lost ... resuming" messages
    Resumption resumption;
    bool toTheEnd;           // plays on to the clip's last frame
    const char* endMessage;  // the message it ends with instead
    const char* notice;      // a message of the server's kind, or null
};

const char kClip[] = "numbered_1s.avi";
const int kClipFrames = 25;
const REFERENCE_TIME kLastFrameTime = 24 * 400000LL;

LONGLONG At40(LONGLONG size) {
    return size * 2 / 5;
}

const ResumeCase kResumeCases[] = {
    {.name = "DroppedOnceAt40Percent",
     .path = [](LONGLONG size) { return "drop/1/" + std::to_string(At40(size)) + "/numbered_1s.avi"; },
     .brokenAt = At40,
     .tries = 1,
     .resumption = Resumption::kRange,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = nullptr},
    {.name = "DroppedAtTheFirstByteOfTheBody",
     .path = [](LONGLONG) { return std::string("drop/1/0/numbered_1s.avi"); },
     .brokenAt = [](LONGLONG) { return 0LL; },
     .tries = 1,
     .resumption = Resumption::kRange,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = nullptr},
    {.name = "DroppedTwice",
     .path = [](LONGLONG size) { return "drop/2/" + std::to_string(At40(size)) + "/numbered_1s.avi"; },
     .brokenAt = At40,
     .tries = 2,
     .resumption = Resumption::kRange,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = nullptr},
    // The first answer is the first block, 256 KiB.
    {.name = "BodyShortByAQuarter",
     .path = [](LONGLONG) { return std::string("shortonce/numbered_1s.avi"); },
     .brokenAt = [](LONGLONG) { return static_cast<LONGLONG>(httpsource::kBlockBytes) * 3 / 4; },
     .tries = 1,
     .resumption = Resumption::kRange,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = nullptr},
    {.name = "StalledFor12SecondsInMidBody",
     .path = [](LONGLONG size) { return "stallonce/12/" + std::to_string(At40(size)) + "/numbered_1s.avi"; },
     .brokenAt = At40,
     .tries = 1,
     .resumption = Resumption::kRange,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = nullptr},
    // After the drop the path serves another file, with its own ETag and
    // length: the resumption's If-Range gets all of that one.
    {.name = "FileChangedBetweenDropAndResumption",
     .path =
         [](LONGLONG size) { return "changed/" + std::to_string(At40(size)) + "/numbered_1s.avi/numbered_640.avi"; },
     .brokenAt = At40,
     .tries = 1,
     .resumption = Resumption::kRange,
     .toTheEnd = false,
     .endMessage = "HttpSource: the resource changed while it played: http://127.0.0.1:",
     .notice = nullptr},
    {.name = "ServerWithoutRangesDroppedOnce",
     .path = [](LONGLONG size) { return "norangedrop/" + std::to_string(At40(size)) + "/numbered_1s.avi"; },
     .brokenAt = At40,
     .tries = 1,
     .resumption = Resumption::kFromTheStart,
     .toTheEnd = true,
     .endMessage = nullptr,
     .notice = "HttpSource: the server ignores byte ranges"},
};

class BrokenTransfer : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(BrokenTransfer, PlaysWhatCameAndResumesWhereItBroke) {
    const ResumeCase& c = GetParam();
    const std::map<REFERENCE_TIME, Frame>& file = ClipFrames(kClip, kClipFrames, true);
    ASSERT_EQ(static_cast<size_t>(kClipFrames), file.size());
    const LONGLONG size = FileSize(kClip);
    const LONGLONG brokenAt = c.brokenAt(size);
    const std::string path = c.path(size) + "?case=" + c.name;

    PlayerWithHost p;
    p.player->SetNoSound(true);
    p.player->SetLoopingEnabled(false);
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(FaultUrl(path).c_str(), graphtest::TestDevice())) << AllMessages(p);
    const Played played = PlayOut(p, kLastFrameTime, c.endMessage, 20000);
    // Late messages of the tries still come in.
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 1000;) {
        p.player->PumpEvents();
        Sleep(20);
    }

    // The frames: the file's own, and as far as the case goes.
    const size_t distinct = ExpectFramesOfTheFile(played, file);
    ASSERT_FALSE(played.frames.empty()) << AllMessages(p);
    if (c.toTheEnd) {
        // The last frame or two may come too late to be shown.
        EXPECT_TRUE(played.ended || played.frames.back().time == kLastFrameTime) << AllMessages(p);
        EXPECT_GE(played.frames.back().time, kLastFrameTime - 2 * 400000LL) << AllMessages(p);
        // What comes after a wait is late by it: playing goes on from the
        // picture rather than letting it go: all but the last frame or two
        // are shown.
        EXPECT_GE(distinct, static_cast<size_t>(kClipFrames - 2)) << AllMessages(p);
    } else {
        // Only frames whose bytes came before the break (230 KB each).
        for (const Frame& frame : played.frames) EXPECT_LT(frame.time, 11 * 400000LL);
    }
    EXPECT_LT(played.longestBind, httpsource::kNetworkTimeoutMs);

    // The messages: each try once, naming where it broke (a stall may lose
    // the last read in flight), and how it ended.
    const std::vector<std::string> messages = p.Messages();
    std::vector<LONGLONG> lostAt;
    for (const std::string& m : messages) {
        if (m.compare(0, strlen(kLost), kLost) != 0)
            continue;
        long long at = -1, of = -1;
        char address[256] = {0};
        EXPECT_EQ(3, sscanf(m.c_str() + strlen(kLost), "%lld of %lld, resuming: %255s", &at, &of, address)) << m;
        EXPECT_EQ(size, of) << m;
        EXPECT_EQ(FaultUrl(c.path(size)), address) << m;
        EXPECT_LE(at, brokenAt) << m;
        EXPECT_GT(at + 64 * 1024, brokenAt) << m;
        lostAt.push_back(at);
    }
    EXPECT_EQ(c.tries, lostAt.size()) << AllMessages(p);
    size_t expected = lostAt.size();
    if (c.endMessage) {
        EXPECT_EQ(1u, CountOf(messages, c.endMessage)) << AllMessages(p);
        ++expected;
    }
    if (c.notice) {
        EXPECT_EQ(1u, CountOf(messages, c.notice)) << AllMessages(p);
        ++expected;
    }
    expected += CountOf(messages, kRestarted);
    EXPECT_EQ(expected, messages.size()) << AllMessages(p);
    EXPECT_EQ(static_cast<LONG>(c.tries), CountersOf(*p.player).resumes);

    // The requests: each try a new one for the bytes from where it broke,
    // naming the first answer's file; a server without ranges is asked for
    // all of it again, and never for a range after the first request.
    const std::vector<std::string> requests = RequestsFor(path);
    std::string all;
    for (const std::string& line : requests) all += line + "\n";
    ASSERT_FALSE(requests.empty());
    if (c.resumption == Resumption::kRange) {
        for (LONGLONG at : lostAt) {
            size_t asked = 0;
            for (size_t i = 1; i < requests.size(); ++i)
                asked += requests[i].find("range=bytes=" + std::to_string(at) + "-") != std::string::npos;
            EXPECT_LE(1u, asked) << at << "\n" << all;
        }
        // Every request after the first names the first answer's file.
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_NE(std::string::npos, requests[i].find("if-range=\"")) << requests[i];
    } else {
        EXPECT_LE(2u, requests.size()) << all;
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_NE(std::string::npos, requests[i].find("range=- ")) << requests[i];
    }
    EXPECT_EQ(S_OK, p.player->StopPlayback());
}

INSTANTIATE_TEST_SUITE_P(FaultServer, BrokenTransfer, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

// The frames of an uncompressed AVI ("00dc" chunks of a whole picture)
// whose bytes lie before byte end.
size_t AviFramesBefore(const std::vector<char>& bytes, LONGLONG end, DWORD frameBytes) {
    size_t n = 0;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
        if (memcmp(&bytes[i], "00dc", 4) != 0)
            continue;
        DWORD chunk = 0;
        memcpy(&chunk, &bytes[i + 4], 4);
        if (chunk == frameBytes && static_cast<LONGLONG>(i + 8 + chunk) <= end)
            ++n;
    }
    return n;
}

struct CutCase {
    const char* name;
    const char* fixture;
    int frames;           // the clip's, at 25 fps
    DWORD aviFrameBytes;  // an uncompressed AVI's picture, 0 for others
};

const CutCase kCutCases[] = {
    {.name = "UncompressedAvi", .fixture = "numbered_1s.avi", .frames = 25, .aviFrameBytes = 320 * 240 * 3},
    // Index first: the cut comes within the first answer, while it loads.
    {.name = "Mp4IndexFirst", .fixture = "whole_faststart.mp4", .frames = 50, .aviFrameBytes = 0},
};

class CutForGood : public ::testing::TestWithParam<CutCase> {};

// A transfer cut at 40 % that never comes back: the frames before the cut
// play, the tries are spent within the time-out, and the texture keeps a
// frame of the file; no bind waits longer than the time-out.
TEST_P(CutForGood, PlaysTheFramesBeforeTheCutAndKeepsAFrame) {
    const CutCase& c = GetParam();
    const std::map<REFERENCE_TIME, Frame>& file = ClipFrames(c.fixture, c.frames, c.aviFrameBytes != 0);
    ASSERT_LE(static_cast<size_t>(c.frames / 2), file.size());
    const std::vector<char> bytes = FileBytes(graphtest::FixturePath(c.fixture));
    const LONGLONG size = static_cast<LONGLONG>(bytes.size());
    const LONGLONG cut = At40(size);
    const std::string path = "cut/" + std::to_string(cut) + "/" + c.fixture + "?case=" + c.name;
    const std::string closed = "HttpSource: the server closed the connection at byte " + std::to_string(cut) + " of " +
                               std::to_string(size) + ": " + FaultUrl("cut/" + std::to_string(cut) + "/" + c.fixture);

    PlayerWithHost p;
    p.player->SetNoSound(true);
    p.player->SetLoopingEnabled(false);
    const DWORD loadStart = GetTickCount();
    ASSERT_EQ(S_OK, p.player->BuildFileGraph(FaultUrl(path).c_str(), graphtest::TestDevice())) << AllMessages(p);
    EXPECT_LT(GetTickCount() - loadStart, httpsource::kNetworkTimeoutMs);
    const Played played = PlayOut(p, (c.frames - 1) * 400000LL, closed.c_str(), 15000);

    const size_t distinct = ExpectFramesOfTheFile(played, file);
    ASSERT_FALSE(played.frames.empty()) << AllMessages(p);
    if (c.aviFrameBytes) {
        const size_t arrived = AviFramesBefore(bytes, cut, c.aviFrameBytes);
        EXPECT_GE(distinct * 2, arrived) << arrived << " frames came whole";
        for (const Frame& frame : played.frames) EXPECT_LT(frame.time, static_cast<LONGLONG>(arrived) * 400000LL);
    }
    EXPECT_LT(played.frames.back().time, (c.frames - 1) * 400000LL);
    EXPECT_LT(played.longestBind, httpsource::kNetworkTimeoutMs);

    const std::vector<std::string> messages = p.Messages();
    EXPECT_EQ(static_cast<size_t>(httpsource::kResumeTries), CountOf(messages, kLost)) << AllMessages(p);
    EXPECT_EQ(1u, CountOf(messages, closed)) << closed << "\n" << AllMessages(p);
    // The tries: one request from the cut each.
    size_t tries = 0;
    for (const std::string& line : RequestsFor(path))
        tries += line.find("range=bytes=" + std::to_string(cut) + "-") != std::string::npos;
    EXPECT_EQ(static_cast<size_t>(httpsource::kResumeTries), tries);

    // The texture keeps a frame of the file.
    TextureRenderer* r = p.player->GetRenderer();
    for (DWORD begin = GetTickCount(); GetTickCount() - begin < 1500;) {
        p.player->PumpEvents();
        p.player->TakeWaitingFrame();
        Sleep(20);
    }
    Frame kept;
    {
        CAutoLock lock(r->GetFrameLock());
        kept.width = r->GetVideoWidth();
        kept.height = r->GetVideoHeight();
        const BYTE* buffer = r->GetFrameBuffer();
        ASSERT_TRUE(buffer);
        kept.bgr.assign(buffer, buffer + static_cast<size_t>(kept.width) * kept.height * 3);
    }
    bool own = false;
    for (const auto& frame : file) own = own || DifferingBytes(frame.second, kept) == 0;
    EXPECT_TRUE(own);
    const DWORD stopStart = GetTickCount();
    EXPECT_EQ(S_OK, p.player->StopPlayback());
    EXPECT_LT(GetTickCount() - stopStart, httpsource::kNetworkTimeoutMs);
}

INSTANTIATE_TEST_SUITE_P(FaultServer, CutForGood, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
