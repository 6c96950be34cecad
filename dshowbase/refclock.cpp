/*
 * Serves reference time from the performance counter and signals events or semaphores when an
 * asked-for time comes. AdviseTime and AdvisePeriodic check their arguments and pass them to
 * AddAdvice, which queues an entry under m_Lock and wakes one background thread. That thread, in
 * RunAdvice, signals what is due, works out the shortest remaining wait and sleeps on m_hWake
 * until then or until the list grows. The destructor raises the stop flag, wakes the thread and
 * joins it before the handles are closed.
 */
#include "dshowbase/refclock.h"
#include "dshowbase/reftime.h"

#include <atomic>
#include <new>

namespace {

const REFERENCE_TIME kUnitsPerSecond = 10000000;
using reftime::kUnitsPerMs;

}  // namespace

HRESULT CPerformanceCounterClock::Create(IReferenceClock** ppClock) {
    CheckPointer(ppClock, E_POINTER);
    *ppClock = nullptr;
    HRESULT hr = S_OK;
    CPerformanceCounterClock* clock = new (std::nothrow) CPerformanceCounterClock(&hr);
    if (clock == nullptr) {
        return E_OUTOFMEMORY;
    }
    // No reference has been handed out yet, so the object is deleted directly instead of released.
    if (FAILED(hr)) {
        delete clock;
        return hr;
    }
    // The reference taken by this query is the one the caller receives.
    return clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(ppClock));
}

HRESULT CPerformanceCounterClock::SetAsSyncSource(IUnknown* pGraph) {
    CheckPointer(pGraph, E_POINTER);
    IMediaFilter* filter = nullptr;
    HRESULT hr = pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    IReferenceClock* clock = nullptr;
    hr = Create(&clock);
    if (SUCCEEDED(hr)) {
        hr = filter->SetSyncSource(clock);
        // Drops the reference from Create whether or not SetSyncSource succeeded; on failure this
        // frees the clock.
        clock->Release();
    }
    filter->Release();
    return hr;
}

// Cookies start at 1 because AdviseTime and AdvisePeriodic use 0 for no advice.
CPerformanceCounterClock::CPerformanceCounterClock(HRESULT* phr)
    : CUnknown(NAME("performance counter clock"), nullptr), m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hThread(nullptr), m_bStopping(false), m_NextCookie(1) {
    if (m_hWake == nullptr && phr) {
        *phr = E_OUTOFMEMORY;
    }
}

CPerformanceCounterClock::~CPerformanceCounterClock() {
    if (m_hThread) {
        {
            // The lock ends with this block. Held across the join below, it would deadlock, since
            // the thread needs it to see the flag.
            CAutoLock lock(&m_Lock);
            m_bStopping = true;
        }
        SetEvent(m_hWake);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    if (m_hWake) {
        CloseHandle(m_hWake);
        m_hWake = nullptr;
    }
}

STDMETHODIMP CPerformanceCounterClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IReferenceClock) {
        return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Whole seconds and the remainder are scaled apart. With a frequency of 3,000,000 and a count of
// 7,500,000 this gives 2 * 10,000,000 + 1,500,000 * 10,000,000 / 3,000,000 = 25,000,000, or 2.5 s.
// The last value is static, so the time does not go backwards across clock objects either.
REFERENCE_TIME CPerformanceCounterClock::Now() {
    static const LONGLONG f = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    }();
    static std::atomic<long long> last(0);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Split so that the product cannot overflow for any uptime.
    REFERENCE_TIME now = (counter.QuadPart / f) * kUnitsPerSecond + (counter.QuadPart % f) * kUnitsPerSecond / f;
    // Threads may read the counter in either order; hand out the later time.
    long long seen = last.load();
    // A failed exchange reloads seen, so the loop ends once this time is stored or another thread
    // has stored one at least as late.
    while (now > seen) {
        if (last.compare_exchange_weak(seen, now)) {
            return now;
        }
    }
    return seen;
}

STDMETHODIMP CPerformanceCounterClock::GetTime(REFERENCE_TIME* pTime) {
    CheckPointer(pTime, E_POINTER);
    *pTime = Now();
    return S_OK;
}

STDMETHODIMP CPerformanceCounterClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                                  DWORD_PTR* pdwAdviseCookie) {
    CheckPointer(pdwAdviseCookie, E_POINTER);
    *pdwAdviseCookie = 0;
    if (hEvent == 0 || baseTime + streamTime <= 0 || streamTime < 0) {
        return E_INVALIDARG;
    }
    return AddAdvice(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent), pdwAdviseCookie);
}

STDMETHODIMP CPerformanceCounterClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                      HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
    CheckPointer(pdwAdviseCookie, E_POINTER);
    *pdwAdviseCookie = 0;
    if (hSemaphore == 0 || startTime <= 0 || periodTime <= 0) {
        return E_INVALIDARG;
    }
    return AddAdvice(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), pdwAdviseCookie);
}

HRESULT CPerformanceCounterClock::AddAdvice(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle,
                                            DWORD_PTR* cookie) {
    {
        CAutoLock lock(&m_Lock);
        // Tested under the lock, so two first callers cannot start two threads. The new thread
        // blocks on the same lock until the advice is in the list.
        if (m_hThread == nullptr) {
            m_hThread = CreateThread(nullptr, 0, AdviseThreadProc, this, 0, nullptr);
            if (m_hThread == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        Advice advice = {m_NextCookie++, due, period, handle};
        // After a wrap-around 0 is skipped, as it means no advice.
        if (m_NextCookie == 0) {
            m_NextCookie = 1;
        }
        try {
            m_Advices.push_back(advice);
        } catch (...) {
            // The exception must not cross the COM boundary, so it becomes a result code.
            return E_OUTOFMEMORY;
        }
        *cookie = advice.cookie;
    }
    // Makes the thread recompute its timeout, as the new advice may be due before the one it
    // sleeps for.
    SetEvent(m_hWake);
    return S_OK;
}

STDMETHODIMP CPerformanceCounterClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    CAutoLock lock(&m_Lock);
    for (size_t i = 0; i < m_Advices.size(); ++i) {
        if (m_Advices[i].cookie == dwAdviseCookie) {
            m_Advices.erase(m_Advices.begin() + static_cast<std::ptrdiff_t>(i));
            // The thread may wait longer than it needs to now; that is harmless.
            return S_OK;
        }
    }
    // Also the answer for a one-shot advice that has already fired, since firing removes it.
    return S_FALSE;
}

DWORD WINAPI CPerformanceCounterClock::AdviseThreadProc(void* param) {
    static_cast<CPerformanceCounterClock*>(param)->RunAdvice();
    return 0;
}

void CPerformanceCounterClock::RunAdvice() {
    for (;;) {
        DWORD timeout = INFINITE;
        {
            CAutoLock lock(&m_Lock);
            // Checked under the lock before every wait: a stop asked for at
            // any moment is seen, at the latest after the wake event.
            if (m_bStopping) {
                return;
            }
            const REFERENCE_TIME now = Now();
            for (size_t i = 0; i < m_Advices.size();) {
                Advice& advice = m_Advices[i];
                if (advice.due <= now) {
                    if (advice.period == 0) {
                        SetEvent(advice.handle);
                        m_Advices.erase(m_Advices.begin() + static_cast<std::ptrdiff_t>(i));
                        // The next entry has moved into slot i, so i stays, and the reference to
                        // the erased entry is not used again.
                        continue;
                    }
                    // Counts each period missed so far. With due 100, period 40 and now 190 this
                    // is 90 / 40 + 1 = 3 releases, for 100, 140 and 180, and the next due time
                    // becomes 220.
                    const REFERENCE_TIME periods = (now - advice.due) / advice.period + 1;
                    ReleaseSemaphore(advice.handle, static_cast<LONG>(periods), nullptr);
                    advice.due += periods * advice.period;
                }
                // Rounded up: 15,000 units left give a wait of 2 ms. Rounded down, the thread
                // would wake too early and spin with a zero timeout through the last millisecond.
                const REFERENCE_TIME wait = (advice.due - now + kUnitsPerMs - 1) / kUnitsPerMs;
                if (wait < static_cast<REFERENCE_TIME>(timeout)) {
                    timeout = static_cast<DWORD>(wait);
                }
                ++i;
            }
        }
        WaitForSingleObject(m_hWake, timeout);
    }
}
