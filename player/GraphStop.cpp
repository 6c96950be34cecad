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
//
// A Stop that the seeks do not free either (a source whose stream thread
// never comes back, such as a RealMedia parser that never delivers a
// frame) would hold the host for ever. So Stop runs on a thread of its own,
// and the caller waits for it a bound (kGiveUpMs) at most. A graph whose Stop has not
// returned by then is abandoned: its thread keeps a reference to it and
// releases it if Stop ever returns. Each abandoned graph holds its filters,
// their threads and the stopping thread; AbandonedGraphs counts them, and
// the player builds no graph while kMaxAbandonedGraphs are held.
//
// The parser frees its stream pins when it leaves the graph (as the graph
// manager's last reference goes), whatever references they still have, and
// the waking thread can be late: caught in a seek, it may still hold the
// pins when Stop and the caller's wait for it are over. So it holds the
// graph too, and lets the pins go before the graph.
#include "player/GraphStop.h"

#include <new>

#include "dshowbase/comptr.h"

#include "player/GraphWalk.h"

namespace graphstop {

namespace {

// Far beyond a Stop's usual few milliseconds, even on a busy machine.
const DWORD kWakeAfterMs = 500;
// How long a Stop that has returned waits for the waking thread to notice.
const DWORD kJoinMs = 2000;
// The threads here do little but may take the graph's last reference, and
// with it the release of every filter; a reserved stack of this size stays
// cheap for an abandoned one.
const SIZE_T kThreadStack = 256 * 1024;

LONG g_lAbandoned = 0;

// Owned by the waking thread: it may outlive the Stop that started it.
struct Waker {
    HANDLE stopped = nullptr;
    IMediaControl* graph = nullptr;    // one reference, let go after the pins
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
    ReleaseAndNull(waker->graph);
    CloseHandle(waker->stopped);
    delete waker;
    return 0;
}

// Shared by the caller and the stopping thread; the last one to let go
// deletes it.
struct StopCall {
    LONG refs = 2;
    IMediaControl* control = nullptr;  // one reference, the stopping thread's
    HANDLE stopped = nullptr;          // set once Stop has returned
    HRESULT result = E_FAIL;
    // 0 while the caller waits, 1 once it gave up, 2 once Stop returned
    // first.
    LONG fate = 0;
};

void LetGo(StopCall* call) {
    if (InterlockedDecrement(&call->refs) == 0) {
        CloseHandle(call->stopped);
        delete call;
    }
}

DWORD WINAPI StopOnItsOwn(void* parameter) {
    StopCall* call = static_cast<StopCall*>(parameter);
    call->result = call->control->Stop();
    // An abandoned graph goes here, on this thread, with the last reference;
    // a caller that waited finds this reference gone when the thread ends.
    ReleaseAndNull(call->control);
    SetEvent(call->stopped);
    if (InterlockedCompareExchange(&call->fate, 2, 0) == 1)
        InterlockedDecrement(&g_lAbandoned);
    LetGo(call);
    return 0;
}

HANDLE StartThread(LPTHREAD_START_ROUTINE routine, void* parameter) {
    return CreateThread(nullptr, kThreadStack, routine, parameter, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

// Starts the waking thread on a copy of stopped; null when it could not.
HANDLE StartWaker(HANDLE stopped, IMediaControl* graph, const std::vector<IMediaSeeking*>& pins) {
    if (pins.empty())
        return nullptr;
    Waker* waker = new (std::nothrow) Waker;
    if (!waker)
        return nullptr;
    HANDLE thread = nullptr;
    // The thread closes its own copy of the event.
    if (DuplicateHandle(GetCurrentProcess(), stopped, GetCurrentProcess(), &waker->stopped, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
        waker->graph = graph;
        graph->AddRef();
        waker->pins = pins;
        for (IMediaSeeking* pin : waker->pins) pin->AddRef();
        thread = StartThread(WakeWhileStopping, waker);
        if (!thread) {
            ReleaseStreamPins(&waker->pins);
            ReleaseAndNull(waker->graph);
        }
    }
    if (!thread) {
        if (waker->stopped)
            CloseHandle(waker->stopped);
        delete waker;
    }
    return thread;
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

HRESULT Stop(IMediaControl* control, const std::vector<IMediaSeeking*>& pins, DWORD giveUpMs) {
    StopCall* call = new (std::nothrow) StopCall;
    HANDLE stopper = nullptr;
    if (call) {
        call->stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        call->control = control;
        control->AddRef();
        if (call->stopped)
            stopper = StartThread(StopOnItsOwn, call);
        if (!stopper) {
            ReleaseAndNull(call->control);
            if (call->stopped)
                CloseHandle(call->stopped);
            delete call;
            call = nullptr;
        }
    }
    // Without a thread of its own, Stop runs here as it always could.
    if (!call)
        return control->Stop();

    HANDLE waker = StartWaker(call->stopped, control, pins);
    HRESULT hr = kStopAbandoned;
    if (WaitForSingleObject(stopper, giveUpMs) == WAIT_OBJECT_0 || InterlockedCompareExchange(&call->fate, 1, 0) != 0) {
        // Stopped, if only just as the wait gave up: the thread is ending.
        WaitForSingleObject(stopper, INFINITE);
        hr = call->result;
        if (waker)
            WaitForSingleObject(waker, kJoinMs);
    } else {
        InterlockedIncrement(&g_lAbandoned);
    }
    if (waker)
        CloseHandle(waker);
    CloseHandle(stopper);
    LetGo(call);
    return hr;
}

long AbandonedGraphs() {
    return InterlockedCompareExchange(&g_lAbandoned, 0, 0);
}

}  // namespace graphstop
