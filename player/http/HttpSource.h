// A source filter for http and https addresses, for platforms whose graph
// manager has none: IFileSourceFilter, and one output pin "Output" that
// offers IAsyncReader over a byte stream, as a local file's source does, so
// the platform's splitters read it as they read a file. Not a registered COM
// server: the player makes it and adds it to the graph itself.
#pragma once
#include <string>

#include "dshowbase/amfilter.h"
#include "player/http/HttpFetch.h"

// {5B1C6E7A-3F2D-4E1B-9A8C-7D6E5F4A3B21}
extern const CLSID CLSID_MediaTextureHttpSource;
// {5B1C6E7B-3F2D-4E1B-9A8C-7D6E5F4A3B21}
extern const IID IID_IHttpSourceStatus;

// What the player asks of the source while it plays, on its own thread.
struct IHttpSourceStatus : public IUnknown {
    // The oldest message not yet taken: S_OK and the text cut to capacity,
    // or S_FALSE when there is none.
    virtual HRESULT STDMETHODCALLTYPE TakeMessage(char* text, int capacity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCounters(httpsource::HttpFetch::Counters* counters) = 0;
};

class HostContext;

// The status interface of the graph's http source ("SOURCE"), with a
// reference for the caller; null when the graph's source is another.
IHttpSourceStatus* FindHttpSourceStatus(IFilterGraph* graph);

// Hands the source's waiting messages to the host's message sink. Host
// thread.
void ForwardHttpSourceMessages(IHttpSourceStatus* status, HostContext* context);
// The same for the graph's http source, if it has one.
void ForwardHttpSourceMessages(IFilterGraph* graph, HostContext* context);

class HttpSourceFilter;

class HttpSourcePin : public CBasePin {
public:
    HttpSourcePin(HttpSourceFilter* filter, CCritSec* lock, HRESULT* phr);

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // A pull pin takes no flushes from downstream.
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

private:
    // IAsyncReader has flush methods of the same names as IPin's, so it
    // lives in an object of its own that shares the pin's identity.
    class Reader : public IAsyncReader {
    public:
        explicit Reader(HttpSourcePin* pin);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

        STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                      IMemAllocator** actual) override;
        STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
        STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
        STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
        STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
        STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;

    private:
        struct Pending {
            IMediaSample* sample;  // one reference while queued
            DWORD_PTR user;
        };
        HttpSourcePin* pin_;
        CCritSec queueLock_;
        HANDLE queueChanged_;  // manual reset: requests queued or flushing
        std::vector<Pending> queue_;
        bool flushing_;
    };

    HttpSourceFilter* filter_;
    Reader reader_;
};

class HttpSourceFilter : public CBaseFilter, public IFileSourceFilter, public IHttpSourceStatus {
public:
    // A new filter with no reference yet.
    static HttpSourceFilter* Create();
    ~HttpSourceFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) override;

    // IHttpSourceStatus
    STDMETHODIMP TakeMessage(char* text, int capacity) override;
    STDMETHODIMP GetCounters(httpsource::HttpFetch::Counters* counters) override;

    // Why the last Load failed, without the address's credentials.
    const std::string& LoadMessage() const { return loadMessage_; }

private:
    friend class HttpSourcePin;
    HttpSourceFilter(HRESULT* phr);

    void DetectType(httpsource::HttpFetch* fetch);

    CCritSec lock_;
    HttpSourcePin* pin_;
    httpsource::HttpFetch* fetch_;  // one reference while loaded
    std::wstring url_;
    CMediaType type_;
    std::string loadMessage_;
};
