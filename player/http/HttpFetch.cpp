// Fetching one resource in byte ranges over WinHTTP. One worker thread does
// all the network work; readers ask for blocks and wait, bounded, for them.
// Redirects are followed here rather than by WinHTTP so that their number
// is bounded, a step down from https to http is refused, and a user name
// and password from the address go to that address's own server only.
#include <winsock2.h>

#include "player/http/HttpFetch.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "player/SourceNames.h"

namespace httpsource {

namespace {

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return out;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Percent-encodes what may not stand in a request line; a '%' already
// there is taken as an escape of the address's own.
std::wstring EncodePath(const std::wstring& path) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string bytes = Utf8(path);
    std::wstring out;
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c >= 0x7F || strchr("\"<>\\^`{|}", c)) {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::wstring PercentDecode(const std::wstring& text) {
    std::string bytes;
    const std::string in = Utf8(text);
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() + 0 && isxdigit(static_cast<unsigned char>(in[i + 1])) &&
            isxdigit(static_cast<unsigned char>(in[i + 2]))) {
            bytes += static_cast<char>(strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            bytes += in[i];
        }
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

std::string Base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += (i + 1 < in.size()) ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

std::wstring QueryHeader(HINTERNET request, DWORD which) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, buffer.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::wstring();
    return std::wstring(buffer.data());
}

// "bytes FIRST-LAST/TOTAL"; false for anything else, "*" totals included.
bool ParseContentRange(const std::wstring& header, LONGLONG* first, LONGLONG* last, LONGLONG* total) {
    unsigned long long a = 0, b = 0, t = 0;
    wchar_t unit[8] = {0};
    if (swscanf(header.c_str(), L"%7ls %llu-%llu/%llu", unit, &a, &b, &t) != 4 || _wcsicmp(unit, L"bytes") != 0)
        return false;
    if (b < a || t <= b)
        return false;
    *first = static_cast<LONGLONG>(a);
    *last = static_cast<LONGLONG>(b);
    *total = static_cast<LONGLONG>(t);
    return true;
}

bool ParseLength(const std::wstring& header, LONGLONG* value) {
    if (header.empty() || header.size() > 18)
        return false;
    for (wchar_t c : header)
        if (c < L'0' || c > L'9')
            return false;
    *value = static_cast<LONGLONG>(_wcstoui64(header.c_str(), nullptr, 10));
    return true;
}

// WinHTTP here reports a receive time-out as the socket's error.
bool IsTimeOut(DWORD error) {
    return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || error == ERROR_TIMEOUT;
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The user, password, host and port of an address's authority into url,
// whose scheme is known; false for a malformed one or one without a host.
bool ParseAuthority(std::wstring authority, Url* url) {
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        const std::wstring userInfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        const size_t colon = userInfo.find(L':');
        url->user = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::wstring::npos)
            url->password = PercentDecode(userInfo.substr(colon + 1));
    }

    std::wstring portText;
    if (!authority.empty() && authority[0] == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos)
            return false;
        url->host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':')
                return false;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(L':');
        url->host = authority.substr(0, colon);
        if (colon != std::wstring::npos)
            portText = authority.substr(colon + 1);
    }
    if (url->host.empty())
        return false;
    for (wchar_t c : url->host)
        if (c <= 0x20 || c >= 0x7F || wcschr(L"/\\?#@%", c))
            return false;
    url->port = url->secure ? 443 : 80;
    if (!portText.empty()) {
        LONGLONG port = 0;
        if (!ParseLength(portText, &port) || port < 1 || port > 65535)
            return false;
        url->port = static_cast<INTERNET_PORT>(port);
    }
    return true;
}

bool IsCertificateError(DWORD error) {
    return error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_INVALID_CA ||
           error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
           error == ERROR_WINHTTP_SECURE_INVALID_CERT || error == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
           error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
}

// Why a request got no answer, for the message that names the address.
std::string WhyRequestFailed(DWORD error) {
    if (IsCertificateError(error))
        return "HttpSource: certificate of the server not trusted, refused: ";
    if (IsTimeOut(error))
        return "HttpSource: no answer within 10 s from ";
    if (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        return "HttpSource: could not connect to ";
    return "HttpSource: request failed (error " + std::to_string(error) + ") for ";
}

// The range asked for (none when first is negative), the representation
// it must come from (If-Range, when known), and the credentials of the
// address, as request headers.
std::wstring RequestHeaders(const Url& url, LONGLONG first, LONGLONG last, const std::wstring& ifRange) {
    std::wstring headers;
    if (first >= 0) {
        wchar_t range[64];
        swprintf(range, 64, L"Range: bytes=%I64d-%I64d\r\n", first, last);
        headers += range;
        if (!ifRange.empty())
            headers += L"If-Range: " + ifRange + L"\r\n";
    }
    if (!url.user.empty() || !url.password.empty()) {
        const std::string token = Base64(Utf8(url.user) + ":" + Utf8(url.password));
        headers += L"Authorization: Basic " + std::wstring(token.begin(), token.end()) + L"\r\n";
    }
    return headers;
}

void SetTimeOuts(HINTERNET handle, DWORD ms) {
    const int timeout = static_cast<int>(ms);
    WinHttpSetTimeouts(handle, timeout, timeout, timeout, timeout);
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof(ms));
}

}  // namespace

std::string Url::Display() const {
    std::string out = secure ? mediatexture::kHttpsPrefix : mediatexture::kHttpPrefix;
    out += Narrow(host);
    if (port != (secure ? 443 : 80))
        out += ":" + std::to_string(port);
    const size_t query = path.find(L'?');
    out += Narrow(query == std::wstring::npos ? path : path.substr(0, query));
    return out;
}

bool Url::SameOrigin(const Url& other) const {
    return secure == other.secure && port == other.port && _wcsicmp(host.c_str(), other.host.c_str()) == 0;
}

bool ParseUrl(const std::wstring& text, Url* out) {
    const size_t schemeEnd = text.find(L"://");
    if (schemeEnd == std::wstring::npos)
        return false;
    Url url;
    const std::wstring scheme = text.substr(0, schemeEnd);
    if (EqualsNoCase(scheme, L"https"))
        url.secure = true;
    else if (!EqualsNoCase(scheme, L"http"))
        return false;
    std::wstring rest = text.substr(schemeEnd + 3);
    const size_t fragment = rest.find(L'#');
    if (fragment != std::wstring::npos)
        rest.erase(fragment);
    const size_t authorityEnd = rest.find_first_of(L"/?");
    const std::wstring authority = rest.substr(0, authorityEnd);
    std::wstring path = authorityEnd == std::wstring::npos ? std::wstring() : rest.substr(authorityEnd);
    if (path.empty() || path[0] != L'/')
        path = L"/" + path;
    if (!ParseAuthority(authority, &url))
        return false;
    url.path = EncodePath(path);
    *out = url;
    return true;
}

bool ResolveRedirect(const Url& base, const std::wstring& location, Url* out) {
    Url next;
    if (location.find(L"://") != std::wstring::npos) {
        if (!ParseUrl(location, &next))
            return false;
    } else if (location.compare(0, 2, L"//") == 0) {
        if (!ParseUrl((base.secure ? L"https:" : L"http:") + location, &next))
            return false;
    } else {
        next = base;
        next.user.clear();
        next.password.clear();
        std::wstring path = location;
        if (path.empty() || path[0] != L'/') {
            std::wstring directory = base.path.substr(0, base.path.find(L'?'));
            directory.erase(directory.rfind(L'/') + 1);
            path = directory + path;
        }
        const size_t fragment = path.find(L'#');
        if (fragment != std::wstring::npos)
            path.erase(fragment);
        next.path = EncodePath(path);
    }
    // Credentials stay with the server they were written for.
    if (next.user.empty() && next.SameOrigin(base)) {
        next.user = base.user;
        next.password = base.password;
    }
    *out = next;
    return true;
}

// ------------------------------------------------------------------ HttpFetch

HttpFetch::HttpFetch()
    : refs_(1), module_(nullptr), session_(nullptr), connection_(nullptr), opened_(false), closing_(false),
      failure_(S_OK), total_(0), brokenAt_(-1), ranges_(false), fillingBlock_(-1), lastRead_(-1),
      sequentialReads_(true), useTick_(0), progressTick_(GetTickCount()), bytesTick_(progressTick_),
      sequential_(nullptr), sequentialBlock_(0), resumeTries_(0), resumeStart_(0), tryTimeOutMs_(kNetworkTimeoutMs),
      counters_() {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
}

HttpFetch::~HttpFetch() {
    DeleteCriticalSection(&lock_);
}

void HttpFetch::AddRef() {
    InterlockedIncrement(&refs_);
}

void HttpFetch::Release() {
    if (InterlockedDecrement(&refs_) == 0)
        delete this;
}

HttpFetch* HttpFetch::Open(const std::wstring& url, std::string* message) {
    Url parsed;
    if (!ParseUrl(url, &parsed)) {
        if (message)
            *message = "HttpSource: not an http or https address with a host";
        return nullptr;
    }
    HttpFetch* fetch = new HttpFetch();
    fetch->text_ = url;
    fetch->url_ = parsed;
    fetch->session_ = WinHttpOpen(L"MediaTexture", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    if (!fetch->session_) {
        if (message)
            *message = "HttpSource: WinHTTP could not be started";
        fetch->Release();
        return nullptr;
    }
    SetTimeOuts(fetch->session_, kNetworkTimeoutMs);

    // The worker may outlive every object of ours that uses it (it finishes
    // a network wait on its own), so it holds the module as well.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HttpFetch::WorkerEntry),
                       &fetch->module_);
    fetch->AddRef();
    HANDLE thread = CreateThread(nullptr, 0, &HttpFetch::WorkerEntry, fetch, 0, nullptr);
    if (!thread) {
        if (fetch->module_)
            FreeLibrary(fetch->module_);
        fetch->Release();
        fetch->Release();
        if (message)
            *message = "HttpSource: no thread for the download";
        return nullptr;
    }
    CloseHandle(thread);

    std::string why;
    if (!fetch->WaitUntilOpened(parsed, &why)) {
        if (message)
            *message = why;
        fetch->Close();
        return nullptr;
    }
    return fetch;
}

// Waits for the worker's first answer to the address asked for, or a
// failure, bounded: a worker that hears nothing in time fails the fetch
// itself. False, and why, unless the fetch opened. The worker moves url_
// along redirects meanwhile, so the message names the address asked for.
bool HttpFetch::WaitUntilOpened(const Url& asked, std::string* why) {
    EnterCriticalSection(&lock_);
    while (!opened_ && failure_ == S_OK) {
        SleepConditionVariableCS(&changed_, &lock_, 200);
        if (!opened_ && failure_ == S_OK && GetTickCount() - progressTick_ > kNetworkTimeoutMs + 500) {
            LeaveCriticalSection(&lock_);
            Fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "HttpSource: no answer within 10 s from " + asked.Display());
            EnterCriticalSection(&lock_);
        }
    }
    const bool ok = opened_;
    *why = failureText_;
    LeaveCriticalSection(&lock_);
    return ok;
}

void HttpFetch::Close() {
    EnterCriticalSection(&lock_);
    closing_ = true;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
    Release();
}

LONGLONG HttpFetch::StreamEnd() {
    EnterCriticalSection(&lock_);
    const LONGLONG end = brokenAt_ >= 0 ? brokenAt_ : total_;
    LeaveCriticalSection(&lock_);
    return end;
}

bool HttpFetch::RangesHonoured() const {
    return ranges_;
}

DWORD WINAPI HttpFetch::WorkerEntry(void* self) {
    HttpFetch* fetch = static_cast<HttpFetch*>(self);
    HMODULE module = fetch->module_;
    fetch->WorkerLoop();
    fetch->Release();
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

void HttpFetch::WorkerLoop() {
    Step step = OpenFirst();
    for (;;) {
        if (step == Step::kBroken && !Resume())
            break;
        if (step == Step::kEnd)
            break;
        LONGLONG block = 0;
        int count = 0;
        EnterCriticalSection(&lock_);
        while (!closing_ && failure_ == S_OK && !NextWanted(&block, &count))
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        const bool stop = closing_ || failure_ != S_OK;
        const bool ranges = ranges_;
        LeaveCriticalSection(&lock_);
        if (stop)
            break;
        step = ranges ? FetchRun(block, count) : ReadSequentialTo(block);
    }
    CloseSequential();
    if (connection_)
        WinHttpCloseHandle(connection_);
    connection_ = nullptr;
    if (session_)
        WinHttpCloseHandle(session_);
    session_ = nullptr;
    EnterCriticalSection(&lock_);
    // A fetch that failed still answers reads from what it holds.
    if (closing_)
        blocks_.clear();
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
}

void HttpFetch::Fail(HRESULT hr, const std::string& text) {
    EnterCriticalSection(&lock_);
    if (failure_ == S_OK && !closing_) {
        failure_ = hr;
        failureText_ = text;
        if (opened_)
            messages_.push_back(text);
    }
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
}

// After a broken transfer: the next try, once its pause is over, on a new
// connection. The tries and their network waits fit in one network
// time-out from the first break. False, and the fetch failed with where it
// first broke, when the tries are spent.
bool HttpFetch::Resume() {
    CloseSequential();
    if (connection_)
        WinHttpCloseHandle(connection_);
    connection_ = nullptr;

    EnterCriticalSection(&lock_);
    const DWORD now = GetTickCount();
    if (resumeTries_ == 0) {
        resumeStart_ = now;
        firstBreak_ = break_;
    }
    const bool spent =
        resumeTries_ >= kResumeTries || now - resumeStart_ + kResumePausesMs[resumeTries_] >= kNetworkTimeoutMs;
    if (spent || closing_ || failure_ != S_OK) {
        if (failure_ == S_OK)
            brokenAt_ = firstBreak_.at;
        LeaveCriticalSection(&lock_);
        Fail(firstBreak_.hr, firstBreak_.text);
        return false;
    }
    const DWORD until = now + kResumePausesMs[resumeTries_];
    ++resumeTries_;
    ++counters_.resumes;
    messages_.push_back("HttpSource: connection lost at byte " + std::to_string(break_.at) + " of " +
                        std::to_string(total_) + ", resuming: " + url_.Display());
    WakeAllConditionVariable(&changed_);
    for (LONG left = static_cast<LONG>(until - GetTickCount()); left > 0 && !closing_ && failure_ == S_OK;
         left = static_cast<LONG>(until - GetTickCount()))
        SleepConditionVariableCS(&changed_, &lock_, static_cast<DWORD>(left));
    const bool go = !closing_ && failure_ == S_OK;
    const DWORD used = GetTickCount() - resumeStart_;
    tryTimeOutMs_ = std::max<DWORD>(1000, used < kNetworkTimeoutMs ? kNetworkTimeoutMs - used : 0);
    LeaveCriticalSection(&lock_);
    return go;
}

LONGLONG HttpFetch::BlockCount() const {
    return (total_ + kBlockBytes - 1) / kBlockBytes;
}

LONGLONG HttpFetch::BlockBytes(LONGLONG block) const {
    return std::min<LONGLONG>(kBlockBytes, total_ - block * kBlockBytes);
}

LONGLONG HttpFetch::HeldBytes(LONGLONG block) const {
    std::map<LONGLONG, Block>::const_iterator it = blocks_.find(block);
    return it == blocks_.end() ? 0 : static_cast<LONGLONG>(it->second.data.size());
}

// A request for bytes first..last (none for the whole) that serve the
// bytes from needed on. A failure without an answer fails the fetch while
// it opens; once it has opened it is a break at needed (broken set), to be
// resumed like a broken body, unless the certificate was refused.
bool HttpFetch::SendRequest(const Url& url, LONGLONG first, LONGLONG last, LONGLONG needed, HINTERNET* request,
                            DWORD* status, bool* broken) {
    *request = nullptr;
    if (broken)
        *broken = false;
    if (connection_ && !url.SameOrigin(connected_)) {
        WinHttpCloseHandle(connection_);
        connection_ = nullptr;
    }
    if (!connection_) {
        connection_ = WinHttpConnect(session_, url.host.c_str(), url.port, 0);
        connected_ = url;
        if (!connection_) {
            Fail(HRESULT_FROM_WIN32(GetLastError()), "HttpSource: could not reach " + url.Display());
            return false;
        }
    }
    HINTERNET req = WinHttpOpenRequest(connection_, L"GET", url.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, url.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!req) {
        Fail(HRESULT_FROM_WIN32(GetLastError()), "HttpSource: could not make a request for " + url.Display());
        return false;
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects));
    if (resumeTries_ > 0)
        SetTimeOuts(req, tryTimeOutMs_);

    const std::wstring headers = RequestHeaders(url, first, last, etag_.empty() ? lastModified_ : etag_);
    EnterCriticalSection(&lock_);
    ++counters_.requests;
    progressTick_ = GetTickCount();
    const bool opened = opened_;
    LeaveCriticalSection(&lock_);

    BOOL ok = WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                 headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (ok)
        ok = WinHttpReceiveResponse(req, nullptr);
    if (!ok) {
        const DWORD error = GetLastError();
        WinHttpCloseHandle(req);
        if (opened && broken && !IsCertificateError(error)) {
            break_.at = needed;
            break_.hr = HRESULT_FROM_WIN32(error);
            break_.text = WhyRequestFailed(error) + url.Display();
            *broken = true;
            return false;
        }
        Fail(HRESULT_FROM_WIN32(error), WhyRequestFailed(error) + url.Display());
        return false;
    }
    DWORD code = 0;
    DWORD size = sizeof(code);
    WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &code,
                        &size, WINHTTP_NO_HEADER_INDEX);
    *request = req;
    *status = code;
    return true;
}

HttpFetch::Step HttpFetch::OpenFirst() {
    Url url = url_;
    for (int redirects = 0;; ++redirects) {
        HINTERNET request = nullptr;
        DWORD status = 0;
        if (!SendRequest(url, 0, kBlockBytes - 1, 0, &request, &status, nullptr))
            return Step::kEnd;
        if (IsRedirect(status)) {
            const std::wstring location = QueryHeader(request, WINHTTP_QUERY_LOCATION);
            WinHttpCloseHandle(request);
            Url next;
            if (redirects + 1 > kMaxRedirects) {
                Fail(E_FAIL,
                     "HttpSource: more than " + std::to_string(kMaxRedirects) + " redirects from " + url_.Display());
                return Step::kEnd;
            }
            if (location.empty() || !ResolveRedirect(url, location, &next)) {
                Fail(E_FAIL,
                     "HttpSource: HTTP " + std::to_string(status) + " without a usable address from " + url.Display());
                return Step::kEnd;
            }
            if (url.secure && !next.secure) {
                Fail(E_ACCESSDENIED,
                     "HttpSource: redirect from https to http refused: " + url.Display() + " to " + next.Display());
                return Step::kEnd;
            }
            url = next;
            continue;
        }
        url_ = url;
        return TakeFirstAnswer(request, status);
    }
}

// The first answer is known: its validators are kept, and the opener goes
// on while its body comes, so what breaks in that body is resumed as any.
void HttpFetch::MarkOpened(HINTERNET request) {
    std::wstring etag = QueryHeader(request, WINHTTP_QUERY_ETAG);
    // A weak tag may not stand in If-Range; the date may.
    if (etag.compare(0, 2, L"W/") == 0)
        etag.clear();
    etag_ = etag;
    lastModified_ = QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED);
    EnterCriticalSection(&lock_);
    opened_ = true;
    WakeAllConditionVariable(&changed_);
    LeaveCriticalSection(&lock_);
}

// An answer of another representation than the first answer's (a file
// replaced on the server) would mix two files in one stream.
bool HttpFetch::SameRepresentation(HINTERNET request) const {
    if (!etag_.empty()) {
        const std::wstring etag = QueryHeader(request, WINHTTP_QUERY_ETAG);
        return etag.empty() || etag == etag_;
    }
    if (!lastModified_.empty()) {
        const std::wstring date = QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED);
        return date.empty() || date == lastModified_;
    }
    return true;
}

// The answer to the first request, from url_, which it closes: a range
// (the server honours ranges), the whole body (it does not; the request
// stays open to read on), or a failure.
HttpFetch::Step HttpFetch::TakeFirstAnswer(HINTERNET request, DWORD status) {
    if (status == 206) {
        LONGLONG first = 0, last = 0, total = 0;
        if (!ParseContentRange(QueryHeader(request, WINHTTP_QUERY_CONTENT_RANGE), &first, &last, &total) ||
            first != 0) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: a partial answer without its place in the whole from " + url_.Display());
            return Step::kEnd;
        }
        total_ = total;
        ranges_ = true;
        MarkOpened(request);
        const Step step = ReadBody(request, 0, last + 1, false);
        WinHttpCloseHandle(request);
        return step;
    }
    if (status == 200) {
        LONGLONG length = 0;
        if (!ParseLength(QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH), &length) || length <= 0) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: the server gave no length for " + url_.Display());
            return Step::kEnd;
        }
        total_ = length;
        ranges_ = false;
        sequential_ = request;
        sequentialBlock_ = 0;
        EnterCriticalSection(&lock_);
        messages_.push_back("HttpSource: the server ignores byte ranges; a seek reads again from the start: " +
                            url_.Display());
        LeaveCriticalSection(&lock_);
        MarkOpened(request);
        return ReadSequentialTo(0);
    }
    WinHttpCloseHandle(request);
    Fail(status == 416 ? HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) : E_FAIL,
         "HttpSource: HTTP " + std::to_string(status) + " from " + url_.Display());
    return Step::kEnd;
}

// Fetches count blocks from block on, from the first byte of block not yet
// held: after a break that is where it broke.
HttpFetch::Step HttpFetch::FetchRun(LONGLONG block, int count) {
    EnterCriticalSection(&lock_);
    const LONGLONG first = block * kBlockBytes + HeldBytes(block);
    LeaveCriticalSection(&lock_);
    const LONGLONG last = std::min<LONGLONG>((block + count) * kBlockBytes, total_) - 1;
    if (first > last)
        return Step::kGoOn;
    HINTERNET request = nullptr;
    DWORD status = 0;
    bool broken = false;
    if (!SendRequest(url_, first, last, first, &request, &status, &broken))
        return broken ? Step::kBroken : Step::kEnd;
    if (status == 206) {
        LONGLONG a = 0, b = 0, total = 0;
        if (!ParseContentRange(QueryHeader(request, WINHTTP_QUERY_CONTENT_RANGE), &a, &b, &total) || a != first ||
            b < first || total != total_) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: the server answered another range than asked from " + url_.Display());
            return Step::kEnd;
        }
        if (!SameRepresentation(request)) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: the resource changed while it played: " + url_.Display());
            return Step::kEnd;
        }
        const Step step = ReadBody(request, first, std::min(b, last) - first + 1, resumeTries_ > 0);
        WinHttpCloseHandle(request);
        return step;
    }
    if (status == 200) {
        // The whole from its start: ranges no longer honoured, or (If-Range)
        // the file is no longer the one that played, which must not go on.
        LONGLONG length = 0;
        if (!ParseLength(QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH), &length) || length != total_ ||
            !SameRepresentation(request)) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: the resource changed while it played: " + url_.Display());
            return Step::kEnd;
        }
        EnterCriticalSection(&lock_);
        ranges_ = false;
        ++counters_.restarts;
        LeaveCriticalSection(&lock_);
        CloseSequential();
        sequential_ = request;
        sequentialBlock_ = 0;
        return ReadSequentialTo(block);
    }
    WinHttpCloseHandle(request);
    Fail(E_FAIL, "HttpSource: HTTP " + std::to_string(status) + " from " + url_.Display());
    return Step::kEnd;
}

void HttpFetch::CloseSequential() {
    if (sequential_)
        WinHttpCloseHandle(sequential_);
    sequential_ = nullptr;
}

// A server without ranges: the stream from its start up to block, passing
// over the bytes already held.
HttpFetch::Step HttpFetch::ReadSequentialTo(LONGLONG block) {
    if (!sequential_ || sequentialBlock_ > block) {
        CloseSequential();
        EnterCriticalSection(&lock_);
        const LONGLONG needed = block * kBlockBytes + HeldBytes(block);
        LeaveCriticalSection(&lock_);
        HINTERNET request = nullptr;
        DWORD status = 0;
        bool broken = false;
        if (!SendRequest(url_, -1, -1, needed, &request, &status, &broken))
            return broken ? Step::kBroken : Step::kEnd;
        LONGLONG length = 0;
        if (status != 200 || !ParseLength(QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH), &length)) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: HTTP " + std::to_string(status) + " when read again from " + url_.Display());
            return Step::kEnd;
        }
        if (length != total_ || !SameRepresentation(request)) {
            WinHttpCloseHandle(request);
            Fail(E_FAIL, "HttpSource: the resource changed while it played: " + url_.Display());
            return Step::kEnd;
        }
        EnterCriticalSection(&lock_);
        ++counters_.restarts;
        LeaveCriticalSection(&lock_);
        sequential_ = request;
        sequentialBlock_ = 0;
    }
    while (sequentialBlock_ <= block) {
        const LONGLONG start = sequentialBlock_ * kBlockBytes;
        const Step step = ReadBody(sequential_, start, BlockBytes(sequentialBlock_), resumeTries_ > 0);
        if (step != Step::kGoOn) {
            CloseSequential();
            return step;
        }
        ++sequentialBlock_;
        if (sequentialBlock_ >= BlockCount()) {
            CloseSequential();
            break;
        }
        EnterCriticalSection(&lock_);
        const bool stop = closing_;
        LeaveCriticalSection(&lock_);
        if (stop)
            return Step::kEnd;
    }
    return Step::kGoOn;
}

// Reads bytes of body, the file's from first on, into the blocks as they
// come, so a waiting reader goes on before the rest arrives and what came
// before a break stays. A try's shortened time-outs end with its first
// bytes past the break: from there it is a transfer like any.
HttpFetch::Step HttpFetch::ReadBody(HINTERNET request, LONGLONG first, LONGLONG bytes, bool clippedTimeOut) {
    LONGLONG position = first;
    LONGLONG left = bytes;
    BYTE chunk[16384];
    Step step = Step::kGoOn;
    while (left > 0) {
        const DWORD want = static_cast<DWORD>(std::min<LONGLONG>(sizeof(chunk), left));
        DWORD got = 0;
        if (!WinHttpReadData(request, chunk, want, &got)) {
            const DWORD error = GetLastError();
            break_.at = position;
            break_.hr = HRESULT_FROM_WIN32(error);
            break_.text = IsTimeOut(error) ? "HttpSource: no data for 10 s from " + url_.Display()
                                           : "HttpSource: the connection broke (error " + std::to_string(error) +
                                                 ") while reading " + url_.Display();
            step = Step::kBroken;
            break;
        }
        if (got == 0) {
            break_.at = position;
            break_.hr = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
            break_.text = "HttpSource: the server closed the connection at byte " + std::to_string(position) + " of " +
                          std::to_string(total_) + ": " + url_.Display();
            step = Step::kBroken;
            break;
        }
        EnterCriticalSection(&lock_);
        progressTick_ = GetTickCount();
        bytesTick_ = progressTick_;
        counters_.bytesReceived += got;
        Append(position, chunk, got);
        const bool stop = closing_;
        LeaveCriticalSection(&lock_);
        position += got;
        left -= got;
        if (resumeTries_ > 0 && position > break_.at) {
            resumeTries_ = 0;
            if (clippedTimeOut) {
                DWORD timeout = kNetworkTimeoutMs;
                WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
            }
        }
        if (stop) {
            step = Step::kEnd;
            break;
        }
    }
    EnterCriticalSection(&lock_);
    fillingBlock_ = -1;
    LeaveCriticalSection(&lock_);
    return step;
}

// Stores bytes of the body at position. A block fills from its start: bytes
// it holds already are passed over, and a block whose earlier bytes were
// let go takes none (a read asks for it again).
void HttpFetch::Append(LONGLONG position, const BYTE* bytes, LONGLONG count) {
    while (count > 0) {
        const LONGLONG block = position / kBlockBytes;
        const LONGLONG inBlock = position - block * kBlockBytes;
        const LONGLONG n = std::min<LONGLONG>(count, kBlockBytes - inBlock);
        std::map<LONGLONG, Block>::iterator it = blocks_.find(block);
        if (it == blocks_.end() && inBlock == 0) {
            it = blocks_.emplace(block, Block()).first;
            it->second.data.reserve(static_cast<size_t>(BlockBytes(block)));
            fillingBlock_ = block;
            Evict();
        }
        if (it != blocks_.end()) {
            std::vector<BYTE>& data = it->second.data;
            const LONGLONG have = static_cast<LONGLONG>(data.size());
            if (inBlock <= have && inBlock + n > have)
                data.insert(data.end(), bytes + (have - inBlock), bytes + n);
            it->second.lastUse = ++useTick_;
            fillingBlock_ = block;
        }
        position += n;
        bytes += n;
        count -= n;
    }
    WakeAllConditionVariable(&changed_);
}

// Lets the least recently used blocks go down to the bound, never the one
// being filled nor one a reader waits for.
void HttpFetch::Evict() {
    while (blocks_.size() > kCacheBlocks) {
        std::map<LONGLONG, Block>::iterator oldest = blocks_.end();
        for (std::map<LONGLONG, Block>::iterator it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->first == fillingBlock_ || demand_.count(it->first))
                continue;
            if (oldest == blocks_.end() || it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        }
        if (oldest == blocks_.end())
            break;
        blocks_.erase(oldest);
    }
}

bool HttpFetch::NextWanted(LONGLONG* block, int* count) {
    const LONGLONG blocks = BlockCount();
    LONGLONG first = -1;
    for (std::map<LONGLONG, int>::const_iterator it = demand_.begin(); it != demand_.end(); ++it) {
        // A reader may not have woken yet to take a block just stored.
        if (!Complete(it->first)) {
            first = it->first;
            break;
        }
    }
    if (first < 0 && lastRead_ >= 0 && sequentialReads_) {
        for (LONGLONG k = lastRead_ + 1; k <= lastRead_ + kReadAheadBlocks && k < blocks; ++k) {
            if (Complete(k))
                continue;
            // Reading ahead never starts a stream again from its start.
            if (!ranges_ && (!sequential_ || k < sequentialBlock_))
                break;
            first = k;
            break;
        }
    }
    if (first < 0)
        return false;
    // A read out of sequence (a parser probing the middle or the end of the
    // file) fetches its own block only.
    int n = 1;
    while (sequentialReads_ && n < kMaxBlocksPerRequest && first + n < blocks && !Complete(first + n) &&
           (demand_.count(first + n) || first + n <= lastRead_ + kReadAheadBlocks))
        ++n;
    *block = first;
    *count = n;
    return true;
}

// Asks the worker for the block and waits for it, under the lock, until it
// holds the byte at inBlock, the fetch fails or closes, or the reader has
// waited the time-out and no bytes came for a little longer: the worker
// notices a stall itself at the time-out and resumes, and that resumption
// gets its bytes in before the reader gives up. Requests alone are no news,
// so a reader waits the time-out and no more, whatever the worker tries.
// True when the byte is held.
bool HttpFetch::WaitForBytes(LONGLONG block, LONGLONG inBlock) {
    ++demand_[block];
    WakeAllConditionVariable(&changed_);
    const DWORD started = GetTickCount();
    while (!Covers(block, inBlock) && failure_ == S_OK && !closing_) {
        SleepConditionVariableCS(&changed_, &lock_, 250);
        const DWORD now = GetTickCount();
        if (!Covers(block, inBlock) && failure_ == S_OK && now - started > kNetworkTimeoutMs &&
            now - bytesTick_ > kNetworkTimeoutMs + kWatchdogGraceMs) {
            LeaveCriticalSection(&lock_);
            Fail(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "HttpSource: no data for 10 s from " + url_.Display());
            EnterCriticalSection(&lock_);
        }
    }
    if (--demand_[block] == 0)
        demand_.erase(block);
    return Covers(block, inBlock);
}

HRESULT HttpFetch::Read(LONGLONG offset, LONG length, BYTE* buffer, LONG* got) {
    if (got)
        *got = 0;
    if (offset < 0 || length < 0 || (!buffer && length > 0))
        return E_INVALIDARG;
    const LONGLONG end = std::min<LONGLONG>(offset + length, total_);
    LONGLONG position = offset;
    EnterCriticalSection(&lock_);
    while (position < end) {
        const LONGLONG block = position / kBlockBytes;
        // Sound and picture samples interleave, so reads in sequence may
        // step back a block or two; the read-ahead follows the furthest.
        if (block != lastRead_) {
            sequentialReads_ = block >= lastRead_ - 2 && block <= lastRead_ + 1;
            if (!sequentialReads_ || block > lastRead_)
                lastRead_ = block;
        }
        const LONGLONG inBlock = position - block * kBlockBytes;
        if (!Covers(block, inBlock) && !WaitForBytes(block, inBlock)) {
            const HRESULT hr = failure_ != S_OK ? failure_ : E_ABORT;
            LeaveCriticalSection(&lock_);
            if (got)
                *got = static_cast<LONG>(position - offset);
            return hr;
        }
        Block& slot = blocks_[block];
        slot.lastUse = ++useTick_;
        const LONGLONG n = std::min<LONGLONG>(end - position, static_cast<LONGLONG>(slot.data.size()) - inBlock);
        memcpy(buffer + (position - offset), slot.data.data() + inBlock, static_cast<size_t>(n));
        position += n;
    }
    WakeAllConditionVariable(&changed_);  // the read-ahead follows this read
    LeaveCriticalSection(&lock_);
    const LONG copied = static_cast<LONG>(std::max<LONGLONG>(0, end - offset));
    if (copied < length)
        memset(buffer + copied, 0, static_cast<size_t>(length - copied));
    if (got)
        *got = copied;
    return copied < length ? S_FALSE : S_OK;
}

bool HttpFetch::TakeMessage(std::string* text) {
    EnterCriticalSection(&lock_);
    const bool any = !messages_.empty();
    if (any) {
        *text = messages_.front();
        messages_.erase(messages_.begin());
    }
    LeaveCriticalSection(&lock_);
    return any;
}

HttpFetch::Counters HttpFetch::GetCounters() {
    EnterCriticalSection(&lock_);
    Counters counters = counters_;
    counters.blocksHeld = static_cast<LONG>(blocks_.size());
    LeaveCriticalSection(&lock_);
    return counters;
}

}  // namespace httpsource
