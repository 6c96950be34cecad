// The reload back-off of a channel that cannot load, on a clock the test
// steps: each retry comes exactly when its delay is over and not a
// millisecond before. (test_loading keeps the same back-off on the real
// clock, through the module.)
#include <gtest/gtest.h>
#include <windows.h>

#include "host/HostContext.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "tests/support/stepped_clock.h"

namespace {

TEST(ReloadBackOff, EachRetryComesWhenItsDelayIsOver) {
    // After 1, 2, 3 and 4 failures in a row the next retry waits 1, 2, 4 and
    // 8 s; after 5 or more, 10 s.
    const DWORD delays[] = {1000, 2000, 4000, 8000, 10000, 10000};
    for (DWORD startTick : {5000ul, 0xFFFFF000ul}) {
        SCOPED_TRACE(testing::Message() << "from tick " << startTick);
        SteppedClock clock(startTick);
        ShowDebugMessage& sink = HostContext::GetCurrent()->MessageSink;
        sink.Clear();
        // No device here: every reload fails, and says so.
        Qor_DX8_MediaTexture channel;
        channel.SetTexture(0);
        int retries = 1;
        EXPECT_EQ(retries, sink.CountOf("GetDirect3dDevice")) << "the first retry comes at once";
        for (DWORD delay : delays) {
            SCOPED_TRACE(testing::Message() << "delay " << delay);
            clock.Advance(delay - 1);
            channel.SetTexture(0);
            EXPECT_EQ(retries, sink.CountOf("GetDirect3dDevice")) << "none before the delay is over";
            clock.Advance(1);
            channel.SetTexture(0);
            channel.SetTexture(0);
            EXPECT_EQ(++retries, sink.CountOf("GetDirect3dDevice")) << "one when it is";
        }
        EXPECT_FALSE(channel.GetIsRenderReady());
    }
}

}  // namespace
