/*
 * Hands out reusable media samples, each a view of one slice of a single memory block.
 * SetProperties fixes count, size, alignment and prefix; Commit calls Alloc to build the samples;
 * GetBuffer then takes one from the free list or waits on a semaphore. The last Release of a
 * sample calls ReleaseBuffer, which puts it back and wakes a waiter. Decommit turns waiters away,
 * and completes at once or when the last sample is back. The allocator's own lock guards the free
 * list, the counts and the commit flags, and a sample that is out holds a reference on the
 * allocator.
 */
#include "dshowbase/amfilter.h"

#include <cstddef>
#include <new>

// --------------------------------------------------------------- CMediaSample

CMediaSample::CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0), m_dwTypeSpecificFlags(0), m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length),
      m_pAllocator(pAllocator), m_pNext(nullptr), m_Start(0), m_End(0), m_MediaStart(0), m_MediaEnd(0),
      m_pMediaType(nullptr), m_dwStreamId(AM_STREAM_MEDIA), m_cRef(0) {
    (void)pName;
    if (length < 0 && phr) {
        *phr = VFW_E_BUFFER_OVERFLOW;
    }
}

// Frees the private copy of the media type. The data buffer stays, as it is a slice of memory that
// the allocator owns.
CMediaSample::~CMediaSample() {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
    }
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_IUnknown) {
        return GetInterface(static_cast<IMediaSample2*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return InterlockedIncrement(&m_cRef);
}

// A count of one means the caller holds the last reference, so no other thread can be changing it
// and a plain store will do. At zero the sample is reset and goes back to its allocator instead of
// being deleted. Times and data length keep their old values, but the cleared flags make the times
// count as unset.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
    LONG lRef;
    if (m_cRef == 1) {
        lRef = 0;
        m_cRef = 0;
    } else {
        lRef = InterlockedDecrement(&m_cRef);
    }
    if (lRef == 0) {
        // Back to the allocator, clean for its next user.
        if (m_dwFlags & Sample_TypeChanged) {
            SetMediaType(nullptr);
        }
        m_dwFlags = 0;
        m_dwTypeSpecificFlags = 0;
        m_dwStreamId = AM_STREAM_MEDIA;
        // After this call another thread may already own the sample, so nothing below touches its
        // members and the result comes from the local lRef.
        m_pAllocator->ReleaseBuffer(this);
    }
    return ULONG(lRef);
}

HRESULT CMediaSample::HasFlag(DWORD flag) const {
    return (m_dwFlags & flag) ? S_OK : S_FALSE;
}

void CMediaSample::SetFlag(DWORD flag, BOOL on) {
    if (on) {
        m_dwFlags |= flag;
    } else {
        m_dwFlags &= ~flag;
    }
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

// With no stop time the end is reported as start + 1, so a start of 500 gives 500 and 501.
// VFW_S_NO_STOP_TIME is a success code, and a caller that needs a real end must test for it.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_StopValid)) {
        if (!(m_dwFlags & Sample_TimeValid)) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *pTimeStart = m_Start;
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeStart = m_Start;
    *pTimeEnd = m_End;
    return NOERROR;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return NOERROR;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd == nullptr) {
        m_dwFlags &= ~Sample_StopValid;
    } else {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    }
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
    return HasFlag(Sample_SyncPoint);
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    SetFlag(Sample_SyncPoint, bIsSyncPoint);
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return HasFlag(Sample_Preroll);
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    SetFlag(Sample_Preroll, bIsPreroll);
    return NOERROR;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual) {
    if (lActual < 0 || lActual > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    m_lActual = lActual;
    return NOERROR;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    CheckPointer(ppMediaType, E_POINTER);
    if (!(m_dwFlags & Sample_TypeChanged) || m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? NOERROR : E_OUTOFMEMORY;
}

// Keeps a copy, so the caller still owns its argument. Sample_TypeChanged and m_pMediaType move
// together: after null or a failed copy both are clear.
STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return NOERROR;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (m_pMediaType == nullptr) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return NOERROR;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return HasFlag(Sample_Discontinuity);
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscont) {
    SetFlag(Sample_Discontinuity, bDiscont);
    return S_OK;
}

// m_MediaEnd holds the length, not the end: times 1000 to 1040 are stored as 1000 and 40, and
// added up again here.
STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    if (!(m_dwFlags & Sample_MediaTimeValid)) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaStart + m_MediaEnd;
    return NOERROR;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return NOERROR;
    }
    CheckPointer(pTimeEnd, E_POINTER);
    if (*pTimeEnd < *pTimeStart) {
        return E_INVALIDARG;
    }
    m_MediaStart = *pTimeStart;
    m_MediaEnd = LONG(*pTimeEnd - *pTimeStart);
    m_dwFlags |= Sample_MediaTimeValid;
    return NOERROR;
}

// Copies as much of the structure as the caller has room for, and cbData tells how much. With
// cbProperties 16 the caller gets cbData, both flag fields and lActual.
STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props;
    props.cbData = cbProperties < sizeof(props) ? cbProperties : DWORD(sizeof(props));
    props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    props.lActual = m_lActual;
    props.tStart = m_Start;
    props.tStop = m_End;
    props.dwStreamId = m_dwStreamId;
    // This is the sample's own pointer, not a copy. A caller that needs the type after the sample
    // is released must copy it.
    props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
    CopyMemory(pbProperties, &props, props.cbData);
    return S_OK;
}

// Accepts a structure cut short: a field counts as given only when cbProperties reaches its end.
// 12 bytes are the least, up to the end of dwSampleFlags; 16 also set lActual and 32 both times.
// Flags, buffer and length are checked before the sample changes.
STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (cbProperties == 0) {
        return S_OK;
    }
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props;
    ZeroMemory(&props, sizeof(props));
    if (cbProperties < offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD)) {
        return E_INVALIDARG;
    }
    DWORD cb = cbProperties < sizeof(props) ? cbProperties : DWORD(sizeof(props));
    CopyMemory(&props, pbProperties, cb);
    if (props.dwSampleFlags & ~Sample_ValidFlags) {
        return E_INVALIDARG;
    }
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof(BYTE*) && props.pbBuffer != nullptr &&
        props.pbBuffer != m_pBuffer) {
        return E_INVALIDARG;
    }
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG) &&
        (props.lActual < 0 || props.lActual > m_cbBuffer)) {
        return E_INVALIDARG;
    }
    // The type goes first because copying it can fail, and the other fields are then still as they
    // were. A set flag with a null pointer removes the type.
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(AM_MEDIA_TYPE*) &&
        (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED)) {
        HRESULT hr = SetMediaType(props.pMediaType);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // SetMediaType has settled Sample_TypeChanged by now, so that bit is kept from m_dwFlags and
    // the caller's is dropped; otherwise the flag could be set with no type behind it. The other
    // flags are replaced, and one the caller leaves out is cleared.
    DWORD keepType = m_dwFlags & Sample_TypeChanged;
    m_dwFlags = (props.dwSampleFlags & ~Sample_TypeChanged) | keepType;
    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG))
        m_lActual = props.lActual;
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME)) {
        m_Start = props.tStart;
        m_End = props.tStop;
    }
    if (cb >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD))
        m_dwStreamId = props.dwStreamId;
    return S_OK;
}

// ------------------------------------------------------------- CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk), m_hSem(nullptr), m_lWaiting(0), m_lCount(0), m_lAllocated(0), m_lSize(0), m_lAlignment(0),
      m_lPrefix(0), m_bChanged(FALSE), m_bCommitted(FALSE), m_bDecommitInProgress(FALSE), m_pNotify(nullptr) {
    m_hSem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (m_hSem == nullptr && phr) {
        *phr = E_OUTOFMEMORY;
    }
}

// Samples are not freed here. The derived part is gone by now, so a derived class must clean up in
// its own destructor, as CMemAllocator does.
CBaseAllocator::~CBaseAllocator() {
    if (m_hSem) {
        CloseHandle(m_hSem);
    }
    if (m_pNotify) {
        m_pNotify->Release();
    }
}

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IMemAllocator || riid == IID_IMemAllocatorCallbackTemp) {
        return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// pRequest and pActual must be separate structures, because pActual is zeroed before the request
// is read. m_bChanged makes the next Alloc ask for new samples.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock cObjectLock(this);
    ZeroMemory(pActual, sizeof(*pActual));
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    // Samples still out from before cannot be resized under their users.
    if (m_lAllocated != m_lFree.GetCount()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    pActual->cbBuffer = m_lSize = pRequest->cbBuffer;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pActual, E_POINTER);
    CAutoLock cObjectLock(this);
    pActual->cbBuffer = m_lSize;
    pActual->cBuffers = m_lCount;
    pActual->cbAlign = m_lAlignment;
    pActual->cbPrefix = m_lPrefix;
    return NOERROR;
}

// The flag is set before Alloc and taken back if Alloc fails, so GetBuffer keeps refusing after a
// failed commit. Commits are not counted: one Decommit undoes several.
STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock cObjectLock(this);
    if (m_bCommitted) {
        return NOERROR;
    }
    m_bCommitted = TRUE;
    // SetProperties refuses while samples are out, so those left from before still fit the current
    // properties and Alloc can be skipped.
    if (m_bDecommitInProgress) {
        // Samples from before are still out: reuse them as they are.
        m_bDecommitInProgress = FALSE;
        return NOERROR;
    }
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
        m_bCommitted = FALSE;
        return hr;
    }
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock cObjectLock(this);
    if (!m_bCommitted) {
        return NOERROR;
    }
    m_bCommitted = FALSE;
    // Wake everyone waiting in GetBuffer: they will see the decommit.
    if (m_lWaiting != 0 && m_hSem) {
        ReleaseSemaphore(m_hSem, m_lWaiting, nullptr);
        // Each waiter has been given its count, so the tally restarts; otherwise NotifySample
        // would raise the semaphore again for threads that have already woken.
        m_lWaiting = 0;
    }
    if (m_lFree.GetCount() == m_lAllocated) {
        Free();
    } else {
        // The last sample to come back finishes the job.
        m_bDecommitInProgress = TRUE;
    }
    return NOERROR;
}

// Returns a sample with one reference, and waits while the list is empty unless AM_GBF_NOWAIT is
// given. A wake-up is only a hint: another thread may have taken the sample first, so the loop
// checks the commit state and the list again.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                       DWORD dwFlags) {
    (void)pStartTime;
    (void)pEndTime;
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    CMediaSample* pSample = nullptr;
    for (;;) {
        {
            CAutoLock cObjectLock(this);
            if (!m_bCommitted) {
                return VFW_E_NOT_COMMITTED;
            }
            pSample = m_lFree.RemoveHead();
            if (pSample == nullptr) {
                if (dwFlags & AM_GBF_NOWAIT) {
                    return VFW_E_TIMEOUT;
                }
                // Runs under the same lock as the empty-list test, so a sample returned right
                // after this still raises the semaphore and the wake-up is not lost.
                SetWaiting();
            }
        }
        if (pSample) {
            break;
        }
        if (m_hSem == nullptr) {
            return E_UNEXPECTED;
        }
        // Waits with the lock released, since ReleaseBuffer and Decommit need it to wake us.
        WaitForSingleObject(m_hSem, INFINITE);
    }
    // An outstanding sample keeps its allocator alive.
    AddRef();
    pSample->m_cRef = 1;
    *ppBuffer = pSample;
    return NOERROR;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
    CheckPointer(pSample, E_POINTER);
    IMemAllocatorNotifyCallbackTemp* pNotify = nullptr;
    {
        CAutoLock cObjectLock(this);
        m_lFree.Add(static_cast<CMediaSample*>(pSample));
        if (m_lWaiting != 0) {
            NotifySample();
        }
        // The reference is taken under the lock so that the callback survives a SetNotify on
        // another thread. It is called after the lock is released.
        if (m_pNotify) {
            pNotify = m_pNotify;
            pNotify->AddRef();
        }
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
        }
    }
    if (pNotify) {
        pNotify->NotifyRelease();
        pNotify->Release();
    }
    // The reference GetBuffer took for this sample.
    Release();
    return NOERROR;
}

void CBaseAllocator::NotifySample() {
    if (m_lWaiting != 0 && m_hSem) {
        ReleaseSemaphore(m_hSem, 1, nullptr);
        m_lWaiting--;
    }
}

STDMETHODIMP CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
    CAutoLock cObjectLock(this);
    if (pNotify) {
        pNotify->AddRef();
    }
    if (m_pNotify) {
        m_pNotify->Release();
    }
    m_pNotify = pNotify;
    return S_OK;
}

// Samples not made yet count as free. With a count of 4, before the first commit this is 4 - 0 + 0
// = 4; with all 4 made and 3 out it is 4 - 4 + 1 = 1.
STDMETHODIMP CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
    CheckPointer(plBuffersFree, E_POINTER);
    CAutoLock cObjectLock(this);
    *plBuffersFree = m_lCount - m_lAllocated + m_lFree.GetCount();
    return S_OK;
}

// Decides whether samples must be built and builds none itself. S_OK tells the derived class to
// build, S_FALSE that the present ones still fit.
HRESULT CBaseAllocator::Alloc() {
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) {
        return VFW_E_SIZENOTSET;
    }
    if (m_lFree.GetCount() != m_lAllocated) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    // Unchanged properties and samples already made: nothing to do.
    return (m_bChanged || m_lAllocated == 0) ? S_OK : S_FALSE;
}

// -------------------------------------------------------------- CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr), m_pBuffer(nullptr) {}

CMemAllocator::~CMemAllocator() {
    Decommit();
    ReallyFree();
}

// The new object has no reference yet, so on failure it is deleted, not released. The caller takes
// the first reference by querying it, as CreateAllocator does.
CUnknown* WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    CUnknown* pObj = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, &hr);
    if (pObj == nullptr) {
        hr = E_OUTOFMEMORY;
    } else if (FAILED(hr)) {
        delete pObj;
        pObj = nullptr;
    }
    if (phr)
        *phr = hr;
    return pObj;
}

HRESULT CMemAllocator::CreateAllocator(IMemAllocator** ppAlloc) {
    HRESULT hr = S_OK;
    CUnknown* pObj = CreateInstance(nullptr, &hr);
    if (pObj == nullptr) {
        return hr;
    }
    hr = pObj->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    if (FAILED(hr)) {
        delete pObj;
    }
    return hr;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    CAutoLock cObjectLock(this);
    ZeroMemory(pActual, sizeof(*pActual));
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (m_lAllocated != m_lFree.GetCount()) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    // Zero is read as 1. The test below passes 16, as 16 & 15 is 0, and refuses 24, as 24 & 23 is
    // 16.
    LONG align = pRequest->cbAlign;
    if (align == 0) {
        align = 1;
    }
    // Alignment must be a power of two.
    if (align < 0 || (align & (align - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    // Round each buffer, prefix included, up to the alignment.
    LONGLONG total = LONGLONG(pRequest->cbBuffer) + pRequest->cbPrefix;
    // Worked in 64 bits so the sum cannot overflow. A buffer of 1000, prefix 10 and alignment 16
    // gives 1010, rounded to 1024; the buffer size becomes 1024 - 10 = 1014, so the spare bytes go
    // to the user.
    LONGLONG rounded = (total + align - 1) / align * align;
    if (rounded > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    pActual->cbBuffer = m_lSize = LONG(rounded - pRequest->cbPrefix);
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = align;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return NOERROR;
}

HRESULT CMemAllocator::Alloc() {
    CAutoLock lck(this);
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_FALSE) {
        return NOERROR;
    }
    // A block is present when the properties changed after an earlier build, or when that build
    // stopped halfway. The base Alloc has checked that no sample is out.
    if (m_pBuffer) {
        ReallyFree();
    }
    // With size 1014, prefix 10 and alignment 16, the stride is 1024, and 3 buffers take 3 * 1024
    // + 16 = 3088 bytes.
    LONGLONG stride = LONGLONG(m_lSize) + m_lPrefix;
    LONGLONG bytes = stride * m_lCount + m_lAlignment;
    if (bytes > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    m_pBuffer = static_cast<LPBYTE>(VirtualAlloc(nullptr, SIZE_T(bytes), MEM_COMMIT, PAGE_READWRITE));
    if (m_pBuffer == nullptr) {
        return E_OUTOFMEMORY;
    }
    // VirtualAlloc gives page alignment, which covers any sane cbAlign.
    LPBYTE pNext = m_pBuffer;
    // Each sample points past its prefix, which leaves m_lPrefix bytes in front of the data for
    // the user. It is the start of the prefix that falls on the alignment.
    for (long i = 0; i < m_lCount; i++, pNext += stride) {
        CMediaSample* pSample =
            new (std::nothrow) CMediaSample(NAME("memory allocator sample"), this, &hr, pNext + m_lPrefix, m_lSize);
        if (pSample == nullptr) {
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(pSample);
        m_lAllocated++;
    }
    // Cleared last: if a sample could not be made, the flag stays set and the next commit throws
    // away the partial set and builds again.
    m_bChanged = FALSE;
    return NOERROR;
}

void CMemAllocator::Free() {
    // Samples and memory stay until the properties change or we go away, so
    // a commit after a decommit costs nothing.
}

// Reaches only samples on the free list, so it must run with all of them back. Zeroing
// m_lAllocated with some out would upset the comparison in Decommit and SetProperties.
void CMemAllocator::ReallyFree() {
    CMediaSample* pSample;
    while ((pSample = m_lFree.RemoveHead()) != nullptr) {
        delete pSample;
    }
    m_lAllocated = 0;
    if (m_pBuffer) {
        VirtualFree(m_pBuffer, 0, MEM_RELEASE);
        m_pBuffer = nullptr;
    }
}
