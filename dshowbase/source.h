// Push-source base classes: a filter holding output pins, each pin with a
// worker thread that fills samples and delivers them downstream.
#pragma once

#include "dshowbase/amfilter.h"
#include "dshowbase/ctlutil.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
    // Stops every pin's thread and deletes the pins.
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    CCritSec* pStateLock() { return &m_cStateLock; }

    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    int FindPinNumber(IPin* iPin);

protected:
    int m_iPins;
    CSourceStream** m_paStreams;
    CCritSec m_cStateLock;  // the filter lock
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    using CBasePin::Run;

protected:
    CSource* m_pFilter;

    // Fills one sample; S_FALSE ends the stream, an error aborts it.
    virtual HRESULT FillBuffer(IMediaSample* pSamp) = 0;

    virtual HRESULT OnThreadCreate() { return NOERROR; }
    virtual HRESULT OnThreadDestroy() { return NOERROR; }
    virtual HRESULT OnThreadStartPlay() { return NOERROR; }

public:
    // Start and stop the worker with the filter's state.
    HRESULT Active() override;
    HRESULT Inactive() override;

    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    HRESULT Init() { return CallWorker(CMD_INIT); }
    HRESULT Exit() { return CallWorker(CMD_EXIT); }
    HRESULT Run() { return CallWorker(CMD_RUN); }
    HRESULT Pause() { return CallWorker(CMD_PAUSE); }
    HRESULT Stop() { return CallWorker(CMD_STOP); }

protected:
    Command GetRequest() { return (Command)CAMThread::GetRequest(); }
    BOOL CheckRequest(Command* pCom) { return CAMThread::CheckRequest((DWORD*)pCom); }

    DWORD ThreadProc() override;
    virtual HRESULT DoBufferProcessingLoop();

    // The single-type model: override CheckMediaType/GetMediaType(CMediaType*),
    // or the list model: GetMediaType(int, CMediaType*) and CheckMediaType.
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    virtual HRESULT GetMediaType(CMediaType* pMediaType) {
        (void)pMediaType;
        return E_UNEXPECTED;
    }

public:
    STDMETHODIMP QueryId(LPWSTR* Id) override;
};
