// Stopping a graph whose parser lost the wake-up of a stream thread. The
// platform's fault is a race that no test can bring about on demand, so a
// stand-in graph control plays it: its Stop blocks until one of the stream
// pins is seeked, as the platform's parser does.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "player/GraphStop.h"

namespace {

// The methods of IMediaSeeking and IMediaControl that graphstop never calls.
class SeekingStub : public IMediaSeeking {
public:
    virtual ~SeekingStub() = default;
    STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDuration(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }
};

class ControlStub : public IMediaControl {
public:
    virtual ~ControlStub() = default;
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Run() override { return E_NOTIMPL; }
    STDMETHODIMP Pause() override { return E_NOTIMPL; }
    STDMETHODIMP GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override { return E_NOTIMPL; }
};

// IMediaSeeking whose SetPositions is all that is used; it counts the calls
// and their flags and sets an event.
class StreamPin final : public SeekingStub {
public:
    StreamPin() : seeked_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StreamPin() { CloseHandle(seeked_); }

    HANDLE Seeked() const { return seeked_; }
    LONG Seeks() const { return seeks_.load(); }
    DWORD CurrentFlags() const { return currentFlags_.load(); }
    LONG References() const { return references_.load(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IMediaSeeking) {
            *out = static_cast<IMediaSeeking*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references_); }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD currentFlags, LONGLONG*, DWORD) override {
        currentFlags_ = currentFlags;
        ++seeks_;
        SetEvent(seeked_);
        return S_OK;
    }

private:
    HANDLE seeked_;
    std::atomic<LONG> seeks_{0};
    std::atomic<DWORD> currentFlags_{0};
    std::atomic<LONG> references_{1};
};

// IMediaControl whose Stop waits for a stream pin to be seeked (a stuck
// parser) or returns at once.
class GraphControl final : public ControlStub {
public:
    GraphControl(HANDLE wakesStop, DWORD limitMs) : wakesStop_(wakesStop), limitMs_(limitMs) {}
    DWORD StopTookMs() const { return stopTookMs_; }

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Stop() override {
        const DWORD start = GetTickCount();
        const bool woken = !wakesStop_ || WaitForSingleObject(wakesStop_, limitMs_) == WAIT_OBJECT_0;
        stopTookMs_ = GetTickCount() - start;
        return woken ? S_OK : E_FAIL;
    }

private:
    HANDLE wakesStop_;
    DWORD limitMs_;
    DWORD stopTookMs_ = 0;
};

// A Stop held up by a parser that lost its wake-up comes back once the
// stream pins are seeked in place; one that returns at once seeks nothing.
// Either way the pins get back every reference they lent.
TEST(GraphStop, AStuckStopIsWokenThroughTheStreamPins) {
    struct Case {
        const char* what;
        bool stuck;
    };
    const Case cases[] = {{.what = "a stop held up by a lost wake-up", .stuck = true},
                          {.what = "a prompt stop", .stuck = false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamPin video, sound;
        std::vector<IMediaSeeking*> pins = {&video, &sound};
        GraphControl control(c.stuck ? sound.Seeked() : nullptr, 10000);
        EXPECT_EQ(S_OK, graphstop::Stop(&control, pins));
        if (c.stuck) {
            EXPECT_LT(control.StopTookMs(), 5000u) << "woken well before the stand-in's limit";
            EXPECT_GE(sound.Seeks(), 1);
            EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_NoPositioning | AM_SEEKING_NoFlush), sound.CurrentFlags())
                << "in place, without a flush";
        } else {
            EXPECT_EQ(0, video.Seeks() + sound.Seeks());
        }
        // The waking thread lets its references go once Stop is back.
        for (int i = 0; i < 200 && (video.References() != 1 || sound.References() != 1); ++i) Sleep(10);
        EXPECT_EQ(1, video.References());
        EXPECT_EQ(1, sound.References());
    }
}

// A Stop that nothing frees within the bound is given up on: the caller gets
// kStopAbandoned after about 3 s, and the graph is counted as held until its
// Stop returns, on its own thread, after which the count goes back.
TEST(GraphStop, AStopThatNeverReturnsIsAbandonedAndCounted) {
    StreamPin video;
    std::vector<IMediaSeeking*> pins = {&video};
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    GraphControl control(release, 60000);
    const long before = graphstop::AbandonedGraphs();
    const DWORD start = GetTickCount();
    EXPECT_EQ(graphstop::kStopAbandoned, graphstop::Stop(&control, pins));
    const DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 2500u);
    EXPECT_LT(took, 10000u);
    EXPECT_GE(video.Seeks(), 1) << "woken first";
    EXPECT_EQ(before + 1, graphstop::AbandonedGraphs());

    SetEvent(release);
    for (int i = 0; i < 500 && graphstop::AbandonedGraphs() != before; ++i) Sleep(10);
    EXPECT_EQ(before, graphstop::AbandonedGraphs());
    for (int i = 0; i < 500 && video.References() != 1; ++i) Sleep(10);
    EXPECT_EQ(1, video.References());
    CloseHandle(release);
}

// The platform's parser frees its stream pins when the graph's last
// reference goes, whatever references the pins still have. This stand-in
// graph notes when that happens; its pins note any use after it.
class CountedGraph final : public ControlStub {
public:
    explicit CountedGraph(HANDLE stopReturnsAfter) : stopReturnsAfter_(stopReturnsAfter) {}
    bool Gone() const { return gone_.load(); }

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references_); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = --references_;
        if (left == 0)
            gone_ = true;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP Stop() override {
        WaitForSingleObject(stopReturnsAfter_, 60000);
        return S_OK;
    }

private:
    HANDLE stopReturnsAfter_;
    std::atomic<LONG> references_{1};
    std::atomic<bool> gone_{false};
};

// A stream pin of CountedGraph whose seek may be held up (as a parser's is
// while its stream threads hold their locks).
class GraphPin final : public SeekingStub {
public:
    GraphPin(const CountedGraph& graph, HANDLE seekReturnsAfter)
        : graph_(graph), seekReturnsAfter_(seekReturnsAfter), seeked_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GraphPin() { CloseHandle(seeked_); }
    HANDLE Seeked() const { return seeked_; }
    LONG References() const { return references_.load(); }
    int UsesAfterTheGraph() const { return usesAfterTheGraph_.load(); }

    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        Use();
        return static_cast<ULONG>(++references_);
    }
    STDMETHODIMP_(ULONG) Release() override {
        Use();
        return static_cast<ULONG>(--references_);
    }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override {
        Use();
        SetEvent(seeked_);
        if (seekReturnsAfter_)
            WaitForSingleObject(seekReturnsAfter_, 60000);
        Use();
        return S_OK;
    }

private:
    void Use() {
        if (graph_.Gone())
            ++usesAfterTheGraph_;
    }
    const CountedGraph& graph_;
    HANDLE seekReturnsAfter_;
    HANDLE seeked_;
    std::atomic<LONG> references_{1};
    std::atomic<int> usesAfterTheGraph_{0};
};

// The caller lets go of the graph as soon as Stop is back (the player drops
// it at once), and the waking thread may still hold the stream pins then:
// caught in a seek past the caller's wait for it, or waking an abandoned
// Stop that returns later. Either way the pins are done with before the
// graph goes.
TEST(GraphStop, TheGraphOutlivesTheWakingThreadsUseOfItsPins) {
    struct Case {
        const char* what;
        bool seekHeldUp;  // else Stop is held up past the give-up bound
        HRESULT result;
    };
    const Case cases[] = {
        {.what = "a seek held up past the wait for the waking thread", .seekHeldUp = true, .result = S_OK},
        {.what = "an abandoned Stop that returns later", .seekHeldUp = false, .result = graphstop::kStopAbandoned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE seeked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Held up, the seek keeps the waking thread until letGo; Stop comes
        // back at the first seek. Otherwise Stop waits for letGo.
        CountedGraph graph(c.seekHeldUp ? seeked : letGo);
        GraphPin pin(graph, c.seekHeldUp ? letGo : nullptr);
        std::vector<IMediaSeeking*> pins = {&pin};
        std::thread relay;
        if (c.seekHeldUp)
            relay = std::thread([&] {
                WaitForSingleObject(pin.Seeked(), 60000);
                SetEvent(seeked);
            });
        EXPECT_EQ(c.result, graphstop::Stop(&graph, pins));
        if (relay.joinable())
            relay.join();
        // The player's own references go at once.
        graph.Release();
        SetEvent(letGo);
        for (int i = 0; i < 500 && (!graph.Gone() || pin.References() != 1); ++i) Sleep(10);
        EXPECT_TRUE(graph.Gone()) << "the last reference goes once the waking thread is done";
        EXPECT_EQ(1, pin.References());
        EXPECT_EQ(0, pin.UsesAfterTheGraph()) << "the pins were used after the graph's last reference went";
        CloseHandle(seeked);
        CloseHandle(letGo);
    }
}

}  // namespace
