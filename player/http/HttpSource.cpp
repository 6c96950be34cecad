// The http source filter: its pin hands the splitter random access to the
// resource through HttpFetch, in the IAsyncReader calls a file source has.
#include "player/http/HttpSource.h"

#include <string.h>
#include <wchar.h>
#include <new>

#include "dshowbase/comptr.h"
#include "dshowbase/wxutil.h"
#include "host/HostContext.h"

// Serves a remote resource to a DirectShow graph as a byte stream that is pulled, not pushed. Load
// opens the HttpFetch, settles the stream's media type from the caller or from the first bytes,
// and so lets the pin offer types; until then the pin has none to give and reads are refused. A
// connected splitter reads directly through SyncRead, or queues samples with Request and collects
// them with WaitForNext, and both ways end in HttpFetch::Read. The filter owns the pin and the
// fetch, the pin embeds the reader, and the reader reaches the fetch back through the pin.
// Failures met while reading travel apart from this, polled through IHttpSourceStatus and
// forwarded to the host.
const CLSID CLSID_MediaTextureHttpSource = {
    0x5b1c6e7a, 0x3f2d, 0x4e1b, {0x9a, 0x8c, 0x7d, 0x6e, 0x5f, 0x4a, 0x3b, 0x21}};
const IID IID_IHttpSourceStatus = {0x5b1c6e7b, 0x3f2d, 0x4e1b, {0x9a, 0x8c, 0x7d, 0x6e, 0x5f, 0x4a, 0x3b, 0x21}};

namespace {

// The first bytes looked at when telling the stream's subtype.
const LONG kSniffBytes = 64 * 1024;

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads count bytes of hex from text into out; an empty text gives ones.
bool ParseHex(const std::wstring& text, size_t count, std::vector<BYTE>* out) {
    // Filling with ones first is what makes an empty mask compare whole bytes. Otherwise the text
    // must hold exactly two digits a byte, so "1A" with count 1 gives 1 * 16 + 10 = 26.
    out->assign(count, 0xFF);
    if (text.empty())
        return true;
    if (text.size() != count * 2)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        (*out)[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    return true;
}

std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// A check-byte pattern as the system registers them for its file source,
// "offset,length,mask,value" once or more; every group must match.
bool PatternMatches(const std::wstring& pattern, const std::vector<BYTE>& head) {
    // Worked example: "0,4,,52494646" splits into four fields, the empty mask becomes FF FF FF FF,
    // and the head matches if it begins with the bytes 52 49 46 46, "RIFF".
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = pattern.find(L',', start);
        // Empty fields are kept, because an omitted mask still has to count as one of its group's
        // four. A trailing comma therefore adds a fifth field, and the pattern is refused below.
        fields.push_back(Trim(pattern.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start)));
        if (comma == std::wstring::npos)
            break;
        start = comma + 1;
    }
    if (fields.empty() || fields.size() % 4 != 0)
        return false;
    for (size_t g = 0; g < fields.size(); g += 4) {
        const long offset = wcstol(fields[g].c_str(), nullptr, 10);
        const long length = wcstol(fields[g + 1].c_str(), nullptr, 10);
        // A group reaching past the bytes at hand fails the whole pattern, so a short resource
        // can't match on bytes it doesn't have.
        if (offset < 0 || length <= 0 || offset + length > static_cast<long>(head.size()))
            return false;
        std::vector<BYTE> mask, value;
        if (!ParseHex(fields[g + 2], length, &mask) || !ParseHex(fields[g + 3], length, &value))
            return false;
        // The mask is applied to the stream's byte only. A value with a bit set where its mask has
        // none can never match.
        for (long i = 0; i < length; ++i)
            if ((head[offset + i] & mask[i]) != value[i])
                return false;
    }
    return true;
}

// The byte stream subtype whose registered pattern the first bytes match,
// as the platform's file source would tell it; GUID_NULL for none.
GUID MatchRegisteredSubtype(const std::vector<BYTE>& head) {
    // Walks the subtype keys under the stream major type in the order the registry lists them. The
    // first pattern that matches wins and ends both loops, so a head that fits several subtypes
    // gets the one listed first.
    GUID found = GUID_NULL;
    WCHAR majorText[40];
    StringFromGUID2(MEDIATYPE_Stream, majorText, 40);
    const std::wstring keyPath = std::wstring(L"Media Type\\") + majorText;
    HKEY major = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &major) != ERROR_SUCCESS)
        return found;
    for (DWORD index = 0; found == GUID_NULL; ++index) {
        WCHAR subtypeText[40];
        DWORD size = 40;
        if (RegEnumKeyExW(major, index, subtypeText, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY subtype = nullptr;
        if (RegOpenKeyExW(major, subtypeText, 0, KEY_READ, &subtype) != ERROR_SUCCESS)
            continue;
        for (DWORD value = 0;; ++value) {
            WCHAR name[64];
            DWORD nameSize = 64;
            WCHAR data[512];
            // One character is held back from the size offered, because a registry string may be
            // stored without its terminator; the line that ends the text below needs that room.
            DWORD dataSize = sizeof(data) - sizeof(WCHAR);
            DWORD type = 0;
            if (RegEnumValueW(subtype, value, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &dataSize) != ERROR_SUCCESS)
                break;
            // Patterns are the values named by numbers; "Source Filter" is not one.
            if (type != REG_SZ || name[0] < L'0' || name[0] > L'9')
                continue;
            data[dataSize / sizeof(WCHAR)] = L'\0';
            GUID guid;
            // The key's name is itself the subtype, so a key whose name isn't a GUID is passed
            // over even when its pattern matches.
            if (PatternMatches(data, head) && SUCCEEDED(CLSIDFromString(subtypeText, &guid))) {
                found = guid;
                break;
            }
        }
        RegCloseKey(subtype);
    }
    RegCloseKey(major);
    return found;
}

// A sample size of one byte, fixed, makes any count of bytes a whole number of samples.
void SetStreamType(CMediaType* type, const GUID& subtype) {
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Stream);
    type->SetSubtype(&subtype);
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

// IAsyncReader carries byte positions in a sample's times, scaled by UNITS (10,000,000). A start
// of 40,960,000,000 and a stop of 81,920,000,000 mean position 4096 and length 4096. A range
// larger than the sample's buffer is refused here, before anything is written to it.
bool ByteRange(IMediaSample* sample, LONGLONG* position, LONG* length) {
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)) || stop < start)
        return false;
    *position = start / UNITS;
    const LONGLONG bytes = stop / UNITS - *position;
    if (bytes > sample->GetSize() || bytes < 0)
        return false;
    *length = static_cast<LONG>(bytes);
    return true;
}

}  // namespace

// ------------------------------------------------------------ HttpSourcePin

HttpSourcePin::HttpSourcePin(HttpSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(NAME("HttpSource output"), filter, lock, phr, L"Output", PINDIR_OUTPUT), filter_(filter), reader_(this) {
}

// The reader is a member of the pin, not an object of its own, so the interface is handed out from
// here and the reader sends its IUnknown calls back to the pin. Both then share one identity and
// one lifetime.
STDMETHODIMP HttpSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader*>(&reader_), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT HttpSourcePin::CheckMediaType(const CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    if (*pmt->Type() != MEDIATYPE_Stream)
        return S_FALSE;
    // GUID_NULL acts as a wildcard, letting a splitter connect that names no subtype. When
    // detection found nothing, type_ holds GUID_NULL too, and a specific subtype is turned down.
    if (*pmt->Subtype() == GUID_NULL || *pmt->Subtype() == *filter_->type_.Subtype())
        return S_OK;
    return S_FALSE;
}

HRESULT HttpSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CheckPointer(pMediaType, E_POINTER);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (!filter_->fetch_)
        return VFW_S_NO_MORE_ITEMS;
    if (iPosition == 0) {
        *pMediaType = filter_->type_;
        return S_OK;
    }
    // The wildcard is offered second, for splitters that don't take the detected subtype. It is
    // left out when the first type already has GUID_NULL, which would list the same type twice.
    if (iPosition == 1 && *filter_->type_.Subtype() != GUID_NULL) {
        SetStreamType(pMediaType, GUID_NULL);
        return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
}

// -------------------------------------------------------- HttpSourcePin::Reader

HttpSourcePin::Reader::Reader(HttpSourcePin* pin)
    : pin_(pin), queueChanged_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), flushing_(false) {}

HttpSourcePin::Reader::~Reader() {
    // Each queued sample holds a reference taken in Request; those not collected by now are given
    // back here.
    for (Pending& pending : queue_) pending.sample->Release();
    if (queueChanged_)
        CloseHandle(queueChanged_);
}

STDMETHODIMP HttpSourcePin::Reader::QueryInterface(REFIID riid, void** ppv) {
    return pin_->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) HttpSourcePin::Reader::AddRef() {
    return pin_->AddRef();
}

STDMETHODIMP_(ULONG) HttpSourcePin::Reader::Release() {
    return pin_->Release();
}

STDMETHODIMP HttpSourcePin::Reader::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                                     IMemAllocator** actual) {
    CheckPointer(props, E_POINTER);
    CheckPointer(actual, E_POINTER);
    *actual = nullptr;
    // The request is adjusted in a copy, leaving the caller's properties as they were. An
    // alignment of 0 is raised to 1, the least an allocator can work with.
    ALLOCATOR_PROPERTIES wanted = *props;
    if (wanted.cbAlign < 1)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES got = {};
    // The caller's allocator is used if it accepts the properties, and the added reference is the
    // one the caller receives. If it refuses, an allocator of our own is made instead.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    HRESULT hr = S_OK;
    CMemAllocator* own = new (std::nothrow) CMemAllocator(NAME("HttpSource allocator"), nullptr, &hr);
    if (!own)
        return E_OUTOFMEMORY;
    ComPtr<IMemAllocator> allocator;
    // A new base-class object starts with no references, so this query takes the first one and the
    // ComPtr owns it. From here a failed return frees the allocator through that pointer.
    own->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.PutVoid());
    if (!allocator)
        delete own;  // nobody holds a reference
    if (FAILED(hr) || !allocator)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = allocator->SetProperties(&wanted, &got);
    if (FAILED(hr))
        return hr;
    *actual = allocator.Detach();
    return S_OK;
}

STDMETHODIMP HttpSourcePin::Reader::Request(IMediaSample* sample, DWORD_PTR user) {
    CheckPointer(sample, E_POINTER);
    LONGLONG position = 0;
    LONG length = 0;
    // The range is checked now so that a bad sample is refused at once, but it isn't stored.
    // SyncReadAligned works it out again from the sample's times, which must stay unchanged while
    // the sample is queued.
    if (!ByteRange(sample, &position, &length))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    CAutoLock lock(&queueLock_);
    if (flushing_)
        return VFW_E_WRONG_STATE;
    sample->AddRef();
    queue_.push_back(Pending{sample, user});
    // This is a manual-reset event that stays set while requests are queued or a flush is on.
    // Changes to it go with changes to the queue or the flag under queueLock_, so the two can't
    // disagree.
    SetEvent(queueChanged_);
    return S_OK;
}

// Requests are served in order, each read by the caller's thread as it
// collects it; the fetch's read-ahead keeps that wait short.
STDMETHODIMP HttpSourcePin::Reader::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
    CheckPointer(sample, E_POINTER);
    CheckPointer(user, E_POINTER);
    *sample = nullptr;
    *user = 0;
    // The time-out covers only the wait for a queued request. The read that follows has its own
    // waits inside HttpFetch and can last longer than the caller asked for.
    if (WaitForSingleObject(queueChanged_, timeout) != WAIT_OBJECT_0)
        return VFW_E_TIMEOUT;
    Pending next = {nullptr, 0};
    bool flushing = false;
    {
        // The lock covers just the removal from the queue. The read runs outside it, so Request
        // and BeginFlush aren't held up behind the network.
        CAutoLock lock(&queueLock_);
        flushing = flushing_;
        if (!queue_.empty()) {
            next = queue_.front();
            queue_.erase(queue_.begin());
        }
        // With two requests queued, the first collection leaves the event set and the second
        // resets it. During a flush it stays set even when the queue is empty, so that waiting
        // threads keep returning.
        if (queue_.empty() && !flushing_)
            ResetEvent(queueChanged_);
    }
    // Several threads may wake for one request, and those that find the queue empty report a
    // time-out, or the flush if one is on.
    if (!next.sample)
        return flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
    *sample = next.sample;
    *user = next.user;
    // During a flush queued samples still go back one per call, unread and with an error, so the
    // splitter can recover each of them with its user value.
    HRESULT hr = flushing ? VFW_E_WRONG_STATE : SyncReadAligned(next.sample);
    // The caller holds the sample it queued; the queue's reference goes.
    next.sample->Release();
    return hr;
}

STDMETHODIMP HttpSourcePin::Reader::SyncReadAligned(IMediaSample* sample) {
    CheckPointer(sample, E_POINTER);
    LONGLONG position = 0;
    LONG length = 0;
    if (!ByteRange(sample, &position, &length))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || !buffer)
        return E_POINTER;
    httpsource::HttpFetch* fetch = pin_->filter_->fetch_;
    if (!fetch)
        return E_UNEXPECTED;
    // Stays 0 unless the read reports bytes. The sample's actual length is set whatever the
    // result, so a partial read shows how much of the buffer counts.
    LONG got = 0;
    const HRESULT hr = fetch->Read(position, length, buffer, &got);
    sample->SetActualDataLength(got);
    return hr;
}

STDMETHODIMP HttpSourcePin::Reader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    CheckPointer(buffer, E_POINTER);
    httpsource::HttpFetch* fetch = pin_->filter_->fetch_;
    if (!fetch)
        return E_UNEXPECTED;
    return fetch->Read(position, length, buffer, nullptr);
}

STDMETHODIMP HttpSourcePin::Reader::Length(LONGLONG* total, LONGLONG* available) {
    CheckPointer(total, E_POINTER);
    CheckPointer(available, E_POINTER);
    httpsource::HttpFetch* fetch = pin_->filter_->fetch_;
    if (!fetch)
        return E_UNEXPECTED;
    // A transfer that failed for good while the graph was built makes the
    // stream as long as what came, as a file cut short: the platform's
    // parser probes the end of what it is told for tags and stops at the end
    // when it scans, and a failed read there would fail the whole build,
    // though the bytes that came may hold the index and the first seconds.
    *total = *available = fetch->StreamEnd();
    return S_OK;
}

STDMETHODIMP HttpSourcePin::Reader::BeginFlush() {
    CAutoLock lock(&queueLock_);
    // Setting the event wakes threads blocked in WaitForNext even with nothing queued. A read
    // already under way isn't interrupted; it ends when HttpFetch returns.
    flushing_ = true;
    SetEvent(queueChanged_);
    return S_OK;
}

STDMETHODIMP HttpSourcePin::Reader::EndFlush() {
    CAutoLock lock(&queueLock_);
    flushing_ = false;
    // Requests still queued keep the event set, so they can be collected and read as usual once
    // the flush is over.
    if (queue_.empty())
        ResetEvent(queueChanged_);
    return S_OK;
}

// ---------------------------------------------------------- HttpSourceFilter

HttpSourceFilter* HttpSourceFilter::Create() {
    HRESULT hr = S_OK;
    HttpSourceFilter* filter = new (std::nothrow) HttpSourceFilter(&hr);
    // The filter has no references yet, so it is deleted directly and not released. Callers get
    // either a filter with a working pin or null.
    if (filter && (FAILED(hr) || !filter->pin_)) {
        delete filter;
        filter = nullptr;
    }
    return filter;
}

HttpSourceFilter::HttpSourceFilter(HRESULT* phr)
    : CBaseFilter(NAME("HttpSource"), nullptr, &lock_, CLSID_MediaTextureHttpSource), pin_(nullptr), fetch_(nullptr) {
    SetStreamType(&type_, GUID_NULL);
    pin_ = new (std::nothrow) HttpSourcePin(this, &lock_, phr);
    if (!pin_ && phr)
        *phr = E_OUTOFMEMORY;
}

HttpSourceFilter::~HttpSourceFilter() {
    // The pin goes first because its reader reaches the fetch through this filter. Close then
    // gives back only the filter's reference; the worker may hold the fetch a while longer.
    delete pin_;
    pin_ = nullptr;
    if (fetch_)
        fetch_->Close();
    fetch_ = nullptr;
}

STDMETHODIMP HttpSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IHttpSourceStatus)
        return GetInterface(static_cast<IHttpSourceStatus*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int HttpSourceFilter::GetPinCount() {
    return pin_ ? 1 : 0;
}

CBasePin* HttpSourceFilter::GetPin(int n) {
    return n == 0 ? pin_ : nullptr;
}

STDMETHODIMP HttpSourceFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(fileName, E_POINTER);
    CAutoLock lock(&lock_);
    // A filter takes one address in its life. After a failed Load fetch_ is still null, so another
    // attempt is allowed.
    if (fetch_)
        return E_UNEXPECTED;
    loadMessage_.clear();
    std::string why;
    // Open waits on the network while lock_ is held, so other calls that need the filter's lock
    // wait until it succeeds or fails.
    httpsource::HttpFetch* fetch = httpsource::HttpFetch::Open(fileName, &why);
    if (!fetch) {
        // The result code alone can't say what went wrong, so the reason is kept as text. It can't
        // come through TakeMessage, which needs an open fetch.
        loadMessage_ = why;
        return E_FAIL;
    }
    // A type given by the caller is taken as it stands and the first bytes aren't examined.
    if (pmt) {
        type_ = *pmt;
    } else {
        DetectType(fetch);
    }
    url_ = fileName;
    // Set only after the type is settled, since a non-null fetch_ is what makes GetMediaType start
    // offering type_.
    fetch_ = fetch;
    // Enumerators handed out before the load are marked out of date by the new version.
    IncrementPinVersion();
    return S_OK;
}

void HttpSourceFilter::DetectType(httpsource::HttpFetch* fetch) {
    // At most 65,536 bytes are looked at: a resource of 10 MB gives that many, one of 1,000 bytes
    // gives all 1,000.
    const LONGLONG length = fetch->Length() < kSniffBytes ? fetch->Length() : kSniffBytes;
    std::vector<BYTE> head(static_cast<size_t>(length));
    LONG got = 0;
    // A transfer that broke for good within the first bytes still tells
    // the type by those that came.
    fetch->Read(0, static_cast<LONG>(length), head.data(), &got);
    // The byte count decides here and not the result code. If nothing came, type_ keeps the
    // GUID_NULL subtype from the constructor, and the load still succeeds.
    if (got > 0) {
        head.resize(got);
        SetStreamType(&type_, MatchRegisteredSubtype(head));
    }
}

STDMETHODIMP HttpSourceFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) {
    CheckPointer(fileName, E_POINTER);
    CAutoLock lock(&lock_);
    *fileName = nullptr;
    // Having no file yet isn't an error: the name stays null, the type is zeroed and the call
    // succeeds.
    if (!fetch_) {
        if (pmt)
            ZeroMemory(pmt, sizeof(*pmt));
        return S_OK;
    }
    // The size includes the terminator, which the copy below brings along from c_str(). The caller
    // owns the block and frees it with CoTaskMemFree.
    const size_t bytes = (url_.size() + 1) * sizeof(WCHAR);
    *fileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*fileName)
        return E_OUTOFMEMORY;
    memcpy(*fileName, url_.c_str(), bytes);
    if (pmt)
        CopyMediaType(pmt, &type_);
    return S_OK;
}

STDMETHODIMP HttpSourceFilter::TakeMessage(char* text, int capacity) {
    CheckPointer(text, E_POINTER);
    if (capacity <= 0)
        return E_INVALIDARG;
    std::string message;
    httpsource::HttpFetch* fetch = nullptr;
    {
        // The lock is needed only to read the pointer. Once set, fetch_ is kept until the
        // destructor, so it stays valid for as long as the caller holds a reference to the filter.
        CAutoLock lock(&lock_);
        fetch = fetch_;
    }
    if (!fetch || !fetch->TakeMessage(&message))
        return S_FALSE;
    // Copies at most capacity - 1 characters and a terminator. The message has already left the
    // fetch's list, so whatever is cut off can't be asked for again.
    lstrcpynA(text, message.c_str(), capacity);
    return S_OK;
}

// Unlike TakeMessage, this holds lock_ throughout, and before a successful Load it fails and
// leaves the caller's counters untouched.
STDMETHODIMP HttpSourceFilter::GetCounters(httpsource::HttpFetch::Counters* counters) {
    CheckPointer(counters, E_POINTER);
    CAutoLock lock(&lock_);
    if (!fetch_)
        return E_UNEXPECTED;
    *counters = fetch_->GetCounters();
    return S_OK;
}

IHttpSourceStatus* FindHttpSourceStatus(IFilterGraph* graph) {
    if (!graph)
        return nullptr;
    ComPtr<IBaseFilter> source;
    // The lookup goes by name, so the filter must have been added to the graph as "SOURCE". A
    // source of another kind under that name is ruled out below, where it lacks the status
    // interface.
    if (FAILED(graph->FindFilterByName(L"SOURCE", source.Put())) || !source)
        return nullptr;
    ComPtr<IHttpSourceStatus> status;
    if (FAILED(source.As(IID_IHttpSourceStatus, &status)))
        return nullptr;
    // The reference passes to the caller, who must release it.
    return status.Detach();
}

void ForwardHttpSourceMessages(IHttpSourceStatus* status, HostContext* context) {
    if (!status || !context)
        return;
    // The loop empties the list, as each call takes one message until S_FALSE says none is left.
    // Messages longer than 511 characters arrive shortened.
    char text[512];
    while (status->TakeMessage(text, sizeof(text)) == S_OK) context->MessageSink(text);
}

void ForwardHttpSourceMessages(IFilterGraph* graph, HostContext* context) {
    // The graph needn't be checked here: a null graph, or one without this source, gives a null
    // status, which the other overload ignores.
    if (!context)
        return;
    ComPtr<IHttpSourceStatus> status(FindHttpSourceStatus(graph));
    ForwardHttpSourceMessages(status.Get(), context);
}
