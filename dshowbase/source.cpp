/*
 * Runs a filter whose output pins each produce their own samples on a worker thread. A pin enters
 * itself in the filter's table when constructed and leaves it when destroyed, and changes to that
 * table are made under the filter's lock. Active creates the worker, sends CMD_INIT and then
 * CMD_PAUSE, which starts the loop that gets a buffer, fills it and delivers it. Inactive
 * decommits, then sends CMD_STOP and CMD_EXIT and waits for the thread to end. Each command blocks
 * its sender until the worker replies, so the worker answers before it starts long work.
 */
#include "dshowbase/source.h"
#include "dshowbase/widestring.h"

#include <new>

// -------------------------------------------------------------------- CSource

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr) {
    (void)phr;
}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr) {}

CSource::~CSource() {
    // A filter released while its streams run must not leave threads behind.
    for (int i = 0; i < m_iPins; i++) {
        CSourceStream* pStream = m_paStreams[i];
        // Stopping comes before any delete because the worker calls the derived pin's FillBuffer,
        // so that object must still be whole.
        if (pStream->ThreadExists()) {
            pStream->Inactive();
        }
    }
    // Each pin removes itself from our table as it goes.
    while (m_iPins != 0) {
        // Taken from the end, so RemovePin has no entries to shift; it also lowers m_iPins, which
        // ends this loop.
        delete m_paStreams[m_iPins - 1];
    }
    delete[] m_paStreams;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n >= 0 && n < m_iPins) {
        return m_paStreams[n];
    }
    return nullptr;
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    // The larger table is allocated before the old one is touched, so a failure leaves the pins as
    // they were.
    CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
    if (paStreams == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < m_iPins; i++) {
        paStreams[i] = m_paStreams[i];
    }
    paStreams[m_iPins] = pStream;
    delete[] m_paStreams;
    m_paStreams = paStreams;
    m_iPins++;
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++) {
        if (m_paStreams[i] == pStream) {
            for (int j = i + 1; j < m_iPins; j++) {
                m_paStreams[j - 1] = m_paStreams[j];
            }
            m_iPins--;
            if (m_iPins == 0) {
                delete[] m_paStreams;
                m_paStreams = nullptr;
            }
            IncrementPinVersion();
            return S_OK;
        }
    }
    return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(&m_cStateLock);
    // Pins are found by name, or by their 1-based number written out.
    for (int i = 0; i < m_iPins; i++) {
        LPWSTR name = m_paStreams[i]->Name();
        if (name && wcscmp(name, Id) == 0) {
            *ppPin = m_paStreams[i];
            (*ppPin)->AddRef();
            return S_OK;
        }
    }
    // _wtoi gives 0 for text that is no number, which the range check refuses; "2" gives index 1.
    // Names were tried first, so a pin named "2" wins over the second pin.
    int n = _wtoi(Id);
    if (n >= 1 && n <= m_iPins) {
        *ppPin = m_paStreams[n - 1];
        (*ppPin)->AddRef();
        return S_OK;
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

int CSource::FindPinNumber(IPin* iPin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++) {
        if (static_cast<IPin*>(m_paStreams[i]) == iPin) {
            return i;
        }
    }
    return -1;
}

// -------------------------------------------------------------- CSourceStream

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName), m_pFilter(ps) {
    HRESULT hr = m_pFilter->AddPin(this);
    if (FAILED(hr) && phr) {
        *phr = hr;
    }
}

CSourceStream::~CSourceStream() {
    if (ThreadExists()) {
        Stop();
        Exit();
        Close();
    }
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) {
        return S_FALSE;
    }
    if (!IsConnected()) {
        return NOERROR;
    }
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) {
        return hr;
    }
    if (ThreadExists()) {
        return S_OK;
    }
    if (!Create()) {
        return E_FAIL;
    }
    hr = Init();
    if (FAILED(hr)) {
        // The worker has already replied with the error and is returning, so Close waits only
        // briefly, and it clears the handle so that a later Active can create a new thread.
        Close();
        return hr;
    }
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    if (!IsConnected()) {
        return NOERROR;
    }
    // Decommit first: it releases a worker that waits for a free buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        // Stop must precede Exit: the streaming loop refuses CMD_EXIT and carries on, and Close
        // would then wait for ever.
        Stop();
        Exit();
        Close();
    }
    return hr;
}

DWORD CSourceStream::ThreadProc() {
    Command com;
    do {
        com = GetRequest();
        // Nothing but CMD_INIT is accepted first, so OnThreadCreate has run before any streaming
        // starts.
        if (com != CMD_INIT) {
            Reply(DWORD(E_UNEXPECTED));
        }
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(DWORD(hr));
        return 1;
    }
    Reply(NOERROR);

    Command cmd;
    do {
        cmd = GetRequest();
        switch (cmd) {
        case CMD_EXIT:
            Reply(NOERROR);
            break;
        case CMD_RUN:
        case CMD_PAUSE:
            // Replying first frees the caller, which would otherwise stay blocked in CallWorker
            // for as long as streaming lasts.
            Reply(NOERROR);
            DoBufferProcessingLoop();
            break;
        case CMD_STOP:
            Reply(NOERROR);
            break;
        default:
            Reply(DWORD(E_NOTIMPL));
            break;
        }
    } while (cmd != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command com;
    do {
        // A request is noticed only between samples, so a slow FillBuffer or Deliver delays the
        // caller that sent it.
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: a stop request is on its way.
                Sleep(1);
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                pSample->Release();
                if (hr != S_OK) {
                    // Downstream is flushing or stopping; wait for orders.
                    return S_OK;
                }
            } else if (hr == S_FALSE) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // Run and pause requests leave us streaming.
        if (com == CMD_RUN || com == CMD_PAUSE) {
            Reply(NOERROR);
        } else if (com != CMD_STOP) {
            Reply(DWORD(E_UNEXPECTED));
        }
    } while (com != CMD_STOP);
    // CheckRequest left the stop request pending and unanswered. ThreadProc's next GetRequest
    // returns the same CMD_STOP and replies to it there.
    return S_FALSE;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    HRESULT hr = GetMediaType(&mt);
    if (FAILED(hr)) {
        return hr;
    }
    return mt == *pMediaType ? NOERROR : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    // One type is offered, at position 0; position 1 already reports the end of the list.
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return GetMediaType(pMediaType);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
    CheckPointer(Id, E_POINTER);
    // The pin's 1-based number, which FindPin also accepts.
    int i = 1 + m_pFilter->FindPinNumber(static_cast<IPin*>(this));
    // FindPinNumber gives -1 for a pin not in the table, which makes i 0 here.
    if (i < 1) {
        return VFW_E_NOT_FOUND;
    }
    // Room for the longest int, -2147483648, with its terminator: 11 + 1 characters.
    WCHAR number[12];
    StringCchPrintfW(number, 12, L"%d", i);
    return CoTaskWideString(number, Id);
}
