// Shared by the URL test programs: the servers that with-servers.sh started,
// frames taken from a player, and the http source's counters.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "player/http/HttpSource.h"
#include "tests/graphs/graph_test_support.h"
#include "tests/support/process_usage.h"

namespace httptest {

// The value of an environment variable of with-servers.sh, or "".
std::string Env(const char* name);
// Addresses on nginx and on the fault server.
std::string HttpUrl(const std::string& path);
std::string FaultUrl(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

bool AnyMessageHas(const graphtest::PlayerWithHost& p, const std::string& part);
std::string AllMessages(const graphtest::PlayerWithHost& p);

struct Frame {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> bgr;
    REFERENCE_TIME time = -1;
};

// The next frame of the current segment, pumping the player's events as the
// channel's binds do.
bool TakeFrame(MediaGraphPlayer* player, Frame* out, DWORD timeoutMs = 20000);
size_t DifferingBytes(const Frame& a, const Frame& b);

// What the process holds: its threads and committed private memory, the
// least of readings over about a second (its handles are not counted: the
// probing would let a short clip play out meanwhile).
using processusage::Usage;
inline Usage MeasureUsage() {
    return processusage::Measure(processusage::kWithoutHandles);
}

// The counters of the player's http source (zero without one).
httpsource::HttpFetch::Counters CountersOf(MediaGraphPlayer& player);

// Cues the clip at each position from its file and from the address and
// expects the same frames byte for byte. With expectedMessage, the remote
// player must have given a message holding it, and no other; without, none.
void ExpectSameFrames(const std::string& file, const std::string& url, const std::vector<unsigned>& positions,
                      const char* expectedMessage = nullptr, httpsource::HttpFetch::Counters* counters = nullptr);

}  // namespace httptest
