// Synchronisation helpers: critical section, scoped lock, event, and a
// worker thread that takes commands from its owner one at a time.
#pragma once

#include "dshowbase/combase.h"
#include "dshowbase/reftime.h"

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }

private:
    CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

protected:
    CCritSec* m_pLock;
};

class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
    ~CAMEvent();
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};

// A thread that its owner drives with CallWorker: each call posts one
// request and blocks until the thread replies to it.
class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    CCritSec m_AccessLock;  // serialises requests from owners

    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    BOOL Create();
    DWORD CallWorker(DWORD dwParam);
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }

    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dw);

    static HRESULT CoInitializeHelper();

    virtual DWORD ThreadProc() = 0;

protected:
    HANDLE m_hThread;

private:
    CAMEvent m_EventSend;      // manual reset: a request is waiting
    CAMEvent m_EventComplete;  // auto reset: the worker replied
    DWORD m_dwParam;
    DWORD m_dwReturnVal;
};

// Reference time in 100 ns units; made from a LONG, it takes milliseconds.
class CRefTime {
public:
    REFERENCE_TIME m_time;

    CRefTime() : m_time(0) {}
    CRefTime(LONG msecs) : m_time(REFERENCE_TIME(msecs) * reftime::kUnitsPerMs) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(const CRefTime& rt) {
        m_time = rt.m_time;
        return *this;
    }
    CRefTime& operator=(const LONGLONG ll) {
        m_time = ll;
        return *this;
    }
    CRefTime& operator+=(const CRefTime& rt) {
        m_time += rt.m_time;
        return *this;
    }
    CRefTime& operator-=(const CRefTime& rt) {
        m_time -= rt.m_time;
        return *this;
    }
};

#ifndef UNITS
#define UNITS 10000000
#endif
