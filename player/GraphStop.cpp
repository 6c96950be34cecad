// This platform's GStreamer parsers (the AVI splitter and the MP4 parser
// alike) can lose the wake-up that ends a stream thread. A thread that has
// delivered its end of stream sleeps on a condition until a seek or a stop
// wakes it; Stop clears the filter's streaming flag and wakes the thread
// without the lock under which the thread checks that flag, then waits for
// the thread. A thread caught between its check and its sleep sleeps for
// ever, and so does Stop: seen about once in six runs of a few hundred
// quick loads and deletes on a busy 2-core machine, and for a stream that
// reaches its end just before a loop's Stop.
//
// A seek on any output pin of the parser wakes every one of its stream
// threads, which then see the cleared flag and end. So while Stop runs, a
// thread of ours waits for it, and once it has taken longer than
// kWakeAfterMs seeks the stream pins in place (no positioning, no flush)
// every kWakeAfterMs until Stop is back. The parser takes such a seek while
// it stops: the filter's state turns to stopped only after its threads have
// ended.
#include "player/GraphStop.h"

#include <new>

#include "player/GraphWalk.h"

namespace graphstop {

namespace {

// Far beyond a Stop's usual few milliseconds, even on a busy machine.
const DWORD kWakeAfterMs = 500;
// How long a Stop that has returned waits for the waking thread to notice.
const DWORD kJoinMs = 2000;

// Owned by the waking thread: it may outlive the Stop that started it.
struct Waker {
    HANDLE stopped = nullptr;
    std::vector<IMediaSeeking*> pins;  // one reference each
};

DWORD WINAPI WakeWhileStopping(void* parameter) {
    Waker* waker = static_cast<Waker*>(parameter);
    while (WaitForSingleObject(waker->stopped, kWakeAfterMs) == WAIT_TIMEOUT) {
        for (IMediaSeeking* pin : waker->pins) {
            LONGLONG none = 0;
            pin->SetPositions(&none, AM_SEEKING_NoPositioning | AM_SEEKING_NoFlush, &none, AM_SEEKING_NoPositioning);
        }
    }
    ReleaseStreamPins(&waker->pins);
    CloseHandle(waker->stopped);
    delete waker;
    return 0;
}

}  // namespace

void CollectStreamPins(IGraphBuilder* graph, std::vector<IMediaSeeking*>* pins) {
    graphwalk::ForEachFilter(graph, [&](IBaseFilter* filter) {
        graphwalk::ForEachPin(filter, [&](IPin* pin) {
            ComPtr<IMediaSeeking> seeking;
            if (graphwalk::IsOutputPin(pin) && SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid())) &&
                seeking)
                pins->push_back(seeking.Detach());
            return true;
        });
        return true;
    });
}

void ReleaseStreamPins(std::vector<IMediaSeeking*>* pins) {
    for (IMediaSeeking* pin : *pins) pin->Release();
    pins->clear();
}

HRESULT Stop(IMediaControl* control, const std::vector<IMediaSeeking*>& pins) {
    if (pins.empty())
        return control->Stop();
    Waker* waker = new (std::nothrow) Waker;
    HANDLE thread = nullptr;
    HANDLE stopped = nullptr;
    if (waker) {
        waker->stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The thread closes its own copy of the event; this one signals it.
        if (waker->stopped && DuplicateHandle(GetCurrentProcess(), waker->stopped, GetCurrentProcess(), &stopped, 0,
                                              FALSE, DUPLICATE_SAME_ACCESS)) {
            waker->pins = pins;
            for (IMediaSeeking* pin : waker->pins) pin->AddRef();
            thread = CreateThread(nullptr, 0, WakeWhileStopping, waker, 0, nullptr);
            if (!thread)
                ReleaseStreamPins(&waker->pins);
        }
        if (!thread) {
            if (waker->stopped)
                CloseHandle(waker->stopped);
            delete waker;
        }
    }
    const HRESULT hr = control->Stop();
    if (thread) {
        SetEvent(stopped);
        WaitForSingleObject(thread, kJoinMs);
        CloseHandle(thread);
    }
    if (stopped)
        CloseHandle(stopped);
    return hr;
}

}  // namespace graphstop
