// What the player tests share: a scripted stand-in for a graph's control
// interfaces (for cases a real graph cannot be made to show). The access
// class that puts graphs into a player is tests/support/test_access.h.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <deque>
#include <string>
#include <vector>
#include "player/MediaGraphPlayer.h"
#include "tests/support/test_access.h"

// The number of references an object holds, read without changing it.
inline ULONG RefCount(IUnknown* object) {
    // Release returns the count left after its own decrement, which is the count before the
    // AddRef: an object held once goes 1, 2, 1 and gives 1. The AddRef has to come first, since a
    // Release on an object with one holder would destroy it.
    object->AddRef();
    return object->Release();
}

// One object behind IMediaControl, IMediaSeeking, IMediaPosition and
// IMediaEvent, as a graph manager is. It records every call that changes
// state, plays back scripted results, and keeps a queue of events. It lives
// on the stack: Release only counts, so a test can check that every
// reference handed out came back.
class FakeGraph final : public IMediaControl, public IMediaSeeking, public IMediaPosition, public IMediaEvent {
public:
    // The arguments of one SetPositions call. A current or stop of -1 stands for a null pointer
    // from the caller.
    struct Seek {
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
    };
    struct Event {
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    // Starts at 0 because the stack object has no creating reference, so a balanced user brings it
    // back to 0. It is signed, so one Release too many shows as -1.
    LONG refs = 0;

    // Results for the state-changing calls. Any success code moves the state, S_FALSE included; a
    // failure code leaves it as it was.
    HRESULT runResult = S_OK;
    HRESULT pauseResult = S_OK;
    HRESULT stopResult = S_OK;
    HRESULT stopWhenReadyResult = S_OK;
    // What GetState says besides the state: VFW_S_STATE_INTERMEDIATE while
    // a pause has not completed.
    HRESULT getStateResult = S_OK;
    OAFilterState state = State_Stopped;
    // Results for the reads. A failure code here also spoils the value that is read, not just the
    // return code.
    HRESULT durationResult = S_OK;
    HRESULT currentPositionResult = S_OK;
    HRESULT positionsResult = S_OK;
    HRESULT getRateResult = S_OK;

    LONGLONG duration = 0;
    // Run does not advance this. It moves only when SetPositions is given a position or when the
    // test writes it, so a test plays the clip forward by hand.
    LONGLONG current = 0;
    double rate = 1.0;

    // One list for all the interfaces, so the order between, say, a SetPositions and a Run can be
    // checked. Reads and event calls are left out.
    std::vector<std::string> calls;  // Run, Pause, Stop, StopWhenReady, SetPositions, put_Rate
    std::vector<Seek> seeks;
    std::vector<double> putRates;
    // The test appends at the back and GetEvent takes from the front.
    std::deque<Event> events;
    std::vector<Event> freed;
    // One entry for each GetEvent call, including those that find the queue empty: draining two
    // events until E_ABORT leaves three entries.
    std::vector<long> eventTimeouts;

    size_t CountOf(const char* call) const {
        size_t n = 0;
        // Compares whole texts, so counting "Stop" does not pick up "StopWhenReady".
        for (const std::string& c : calls) n += (c == call);
        return n;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        // Several of the bases derive from IUnknown and IDispatch, so a direct cast to either
        // would be ambiguous. Going through IMediaControl settles it and gives the one IUnknown
        // pointer that COM identity asks for.
        if (riid == IID_IUnknown || riid == IID_IMediaControl || riid == IID_IDispatch)
            *out = static_cast<IMediaControl*>(this);
        else if (riid == IID_IMediaSeeking)
            *out = static_cast<IMediaSeeking*>(this);
        else if (riid == IID_IMediaPosition)
            *out = static_cast<IMediaPosition*>(this);
        else if (riid == IID_IMediaEvent)
            *out = static_cast<IMediaEvent*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Only a successful query counts a reference; the E_NOINTERFACE path has returned before
        // this.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    // One AddRef and Release pair overrides those of all four bases, so references taken through
    // different interfaces share a single count. Nothing is deleted at 0.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IMediaControl
    HRESULT STDMETHODCALLTYPE Run() override { return Change("Run", runResult, State_Running); }
    HRESULT STDMETHODCALLTYPE Pause() override { return Change("Pause", pauseResult, State_Paused); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Change("Stop", stopResult, State_Stopped); }
    HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* out) override {
        *out = state;
        // The state is written whatever this result is, and the timeout is ignored: after a Pause
        // with VFW_S_STATE_INTERMEDIATE scripted, the caller gets State_Paused with that code at
        // once.
        return getStateResult;
    }
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override {
        // Records the call but leaves the state alone even on success; a test that wants the graph
        // stopped afterwards sets the state itself.
        calls.push_back("StopWhenReady");
        return stopWhenReadyResult;
    }

    // IMediaSeeking
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* out) override {
        // A failing call leaves garbage behind, as a careless filter may.
        *out = SUCCEEDED(durationResult) ? duration : 0x7A7A7A7A7A7A7A7ALL;
        return durationResult;
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* out) override {
        *out = SUCCEEDED(currentPositionResult) ? current : 0x7A7A7A7A7A7A7A7ALL;
        return currentPositionResult;
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) override {
        calls.push_back("SetPositions");
        // Copies the values now, because the pointers belong to the caller.
        seeks.push_back(Seek{cur ? *cur : -1, curFlags, stop ? *stop : -1, stopFlags});
        // The flags are recorded but not interpreted: a given position is taken as absolute
        // whatever they say. The stop value goes only into the record.
        if (cur)
            current = *cur;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* cur, LONGLONG* stop) override {
        if (cur)
            *cur = SUCCEEDED(positionsResult) ? current : 0x7A7A7A7A7A7A7A7ALL;
        // The stop position reported is the duration, even after a SetPositions with another stop
        // and even when the result is a failure.
        if (stop)
            *stop = duration;
        return positionsResult;
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Rate(double r) override {
        calls.push_back("put_Rate");
        // Any rate is accepted and becomes what get_Rate reports, with no range check.
        putRates.push_back(r);
        rate = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Rate(double* out) override {
        *out = SUCCEEDED(getRateResult) ? rate : -123.0;
        return getRateResult;
    }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG*) override { return E_NOTIMPL; }

    // IMediaEvent
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long timeout) override {
        // Noted before the queue is looked at, so a test sees the timeout of an unsuccessful poll
        // too. The call itself never waits.
        eventTimeouts.push_back(timeout);
        if (events.empty())
            return E_ABORT;
        *code = events.front().code;
        *p1 = events.front().param1;
        *p2 = events.front().param2;
        // Removed only after its fields are copied out, since front() refers into the queue.
        events.pop_front();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(long, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeEventParams(long code, LONG_PTR p1, LONG_PTR p2) override {
        // Nothing is released here; the record lets a test match the freed events against those it
        // queued.
        freed.push_back(Event{code, p1, p2});
        return S_OK;
    }

private:
    // A state change: recorded, and made when the scripted result succeeds.
    HRESULT Change(const char* call, HRESULT result, OAFilterState to) {
        // Recorded before the result is considered, so a call scripted to fail still counts as
        // made.
        calls.push_back(call);
        if (SUCCEEDED(result))
            state = to;
        return result;
    }
};
