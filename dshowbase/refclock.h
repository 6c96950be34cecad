// A reference clock on the performance counter, for graphs that should not
// depend on the platform's own clock objects.
//
// Lifecycle: CPerformanceCounterClock::Create hands out one reference; give
// it to a graph with IMediaFilter::SetSyncSource and release your own. The
// advise thread starts with the first advice and is joined when the last
// reference goes, after which no event or semaphore is touched again.
#pragma once

#include <vector>

#include "dshowbase/combase.h"
#include "dshowbase/wxutil.h"

class CPerformanceCounterClock : public CUnknown, public IReferenceClock {
public:
    static HRESULT Create(IReferenceClock** ppClock);
    // Makes a new clock the graph's (IMediaFilter::SetSyncSource) and keeps
    // no reference of its own; give it once every filter is in the graph.
    static HRESULT SetAsSyncSource(IUnknown* pGraph);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IReferenceClock
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override;
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

    // The counter's time in 100 ns units; never goes backwards.
    static REFERENCE_TIME Now();

private:
    explicit CPerformanceCounterClock(HRESULT* phr);
    ~CPerformanceCounterClock() override;

    struct Advice {
        DWORD_PTR cookie;
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for a one-shot advice
        HANDLE handle;          // an event, or a semaphore when periodic
    };

    HRESULT AddAdvice(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie);
    static DWORD WINAPI AdviseThreadProc(void* param);
    void RunAdvice();

    CCritSec m_Lock;
    std::vector<Advice> m_Advices;
    // Auto-reset, so a wake-up that comes while the thread is busy waits for
    // it instead of being lost.
    HANDLE m_hWake;
    HANDLE m_hThread;
    bool m_bStopping;
    DWORD_PTR m_NextCookie;
};
