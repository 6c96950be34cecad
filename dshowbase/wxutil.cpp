/*
 * Implements events and a worker thread that takes one command at a time. CallWorker stores the
 * parameter, sets the send event and blocks; the worker picks the request up with GetRequest or
 * CheckRequest, and Reply stores the result and wakes the caller. Reading a request does not clear
 * it, Reply does, so each one needs exactly one reply.
 */
#include "dshowbase/wxutil.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) {
    m_hEvent = CreateEventA(nullptr, fManualReset, FALSE, nullptr);
    // An earlier failure in *phr is kept.
    if (m_hEvent == nullptr && phr != nullptr && SUCCEEDED(*phr)) {
        *phr = E_OUTOFMEMORY;
    }
}

CAMEvent::~CAMEvent() {
    if (m_hEvent) {
        CloseHandle(m_hEvent);
    }
}

CAMThread::CAMThread(HRESULT* phr)
    : m_hThread(nullptr), m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr), m_dwParam(0), m_dwReturnVal(0) {}

CAMThread::~CAMThread() {
    Close();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
    HRESULT hrCoInit = CoInitializeHelper();
    CAMThread* pThread = static_cast<CAMThread*>(pv);
    DWORD result = pThread->ThreadProc();
    if (SUCCEEDED(hrCoInit)) {
        CoUninitialize();
    }
    return result;
}

HRESULT CAMThread::CoInitializeHelper() {
    return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) {
        return FALSE;
    }
    DWORD threadId = 0;
    m_hThread = CreateThread(nullptr, 0, CAMThread::InitialThreadProc, this, 0, &threadId);
    return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) {
        return DWORD(E_FAIL);
    }
    m_dwParam = dwParam;
    m_EventSend.Set();
    // The worker may also have ended without replying; do not wait forever then.
    HANDLE handles[2] = {m_EventComplete, m_hThread};
    // If the worker replied and ended at once, both handles are signalled; the lowest index wins,
    // so the reply still counts.
    DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0) {
        m_EventSend.Reset();
        return DWORD(E_FAIL);
    }
    return m_dwReturnVal;
}

void CAMThread::Close() {
    // The exchange lets just one caller take the handle, so it is closed once. The worker must
    // already have been told to exit.
    HANDLE hThread = reinterpret_cast<HANDLE>(InterlockedExchangePointer(&m_hThread, nullptr));
    if (hThread) {
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    if (!m_EventSend.Check()) {
        return FALSE;
    }
    if (pParam) {
        *pParam = m_dwParam;
    }
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    // Clear the request before waking the caller, so its next request is seen.
    m_EventSend.Reset();
    m_EventComplete.Set();
}
