// Random access to one http or https resource: byte ranges fetched over
// WinHTTP by a worker thread into a bounded block cache, with a read-ahead
// behind the latest read. Readers on any thread wait for their blocks.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <map>
#include <string>
#include <vector>

namespace httpsource {

// Every network wait gives up after this long without progress: connecting,
// sending, a response's headers, the next bytes of a body, and a reader's
// wait for its block.
const DWORD kNetworkTimeoutMs = 10000;
const int kMaxRedirects = 5;
const DWORD kBlockBytes = 256 * 1024;
const int kReadAheadBlocks = 4;      // 1 MB ahead of reads in sequence
const int kMaxBlocksPerRequest = 4;  // one ranged request fetches up to 1 MB
const size_t kCacheBlocks = 16;      // 4 MB of body at most

// An address split for WinHTTP. The path is percent-encoded (spaces and
// non-ASCII characters as UTF-8) and carries the query.
struct Url {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    std::wstring user;
    std::wstring password;

    // The address without its user name, password or query, for messages.
    std::string Display() const;
    bool SameOrigin(const Url& other) const;
};

// False for anything but an absolute http or https address with a host.
bool ParseUrl(const std::wstring& text, Url* out);
// A Location header's address taken against the address that sent it.
bool ResolveRedirect(const Url& base, const std::wstring& location, Url* out);

class HttpFetch {
public:
    // Opens the address: the first request, its redirects and the first
    // block, within kNetworkTimeoutMs without progress. On failure, null and
    // a message saying why.
    static HttpFetch* Open(const std::wstring& url, std::string* message);

    // Hands back the opener's reference; the worker keeps its own until it
    // has finished with the network.
    void Close();

    LONGLONG Length() const { return total_; }
    bool RangesHonoured() const;

    // Copies length bytes at offset; S_FALSE for a read past the end (the
    // rest zero), an error when the bytes could not be had.
    HRESULT Read(LONGLONG offset, LONG length, BYTE* buffer, LONG* got);

    // Messages of failures during reading, oldest first, each once.
    bool TakeMessage(std::string* text);

    // What the worker did, for tests and the benchmark.
    struct Counters {
        LONG requests;
        LONGLONG bytesReceived;
        LONG blocksHeld;
        LONG restarts;  // a server without ranges read again from its start
    };
    Counters GetCounters();

private:
    HttpFetch();
    ~HttpFetch();
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    void AddRef();
    void Release();
    static DWORD WINAPI WorkerEntry(void* self);
    void WorkerLoop();

    // Network side, on the worker thread only.
    bool SendRequest(const Url& url, LONGLONG first, LONGLONG last, HINTERNET* request, DWORD* status);
    bool OpenFirst();
    bool TakeFirstAnswer(HINTERNET request, DWORD status);
    bool WaitUntilOpened(const Url& asked, std::string* why);
    bool WaitForBlock(LONGLONG block);
    bool FetchRun(LONGLONG block, int count);
    bool ReadSequentialTo(LONGLONG block);
    bool ReadBody(HINTERNET request, LONGLONG startBlock, LONGLONG bytes);
    void CloseSequential();
    void Fail(HRESULT hr, const std::string& text);

    // Under lock_.
    void StoreBlock(LONGLONG block, std::vector<BYTE>& data);
    bool NextWanted(LONGLONG* block, int* count);
    bool Held(LONGLONG block) const { return blocks_.count(block) != 0; }
    LONGLONG BlockCount() const;

    struct Block {
        std::vector<BYTE> data;
        ULONGLONG lastUse;
    };

    volatile LONG refs_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    HMODULE module_;  // keeps our code loaded while the worker runs

    std::wstring text_;
    Url url_;  // after redirects
    HINTERNET session_;
    HINTERNET connection_;
    Url connected_;  // whose server connection_ reaches

    bool opened_;
    bool closing_;
    HRESULT failure_;
    std::string failureText_;
    std::vector<std::string> messages_;

    LONGLONG total_;
    bool ranges_;
    std::map<LONGLONG, Block> blocks_;
    std::map<LONGLONG, int> demand_;  // blocks readers wait for, by waiter count
    LONGLONG lastRead_;               // block of the latest read, -1 none
    bool sequentialReads_;            // that block followed the one before
    ULONGLONG useTick_;
    DWORD progressTick_;  // last bytes from the network

    // A server that ignores ranges is read as one stream from its start.
    HINTERNET sequential_;
    LONGLONG sequentialBlock_;  // next block the stream gives

    Counters counters_;
};

}  // namespace httpsource
