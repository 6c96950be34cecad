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
// A transfer that breaks (closed, reset, short, stalled) is taken up again
// from its first missing byte up to this many times, after these pauses,
// all within one network time-out of the break.
const int kResumeTries = 3;
const DWORD kResumePausesMs[kResumeTries] = {500, 1000, 2000};
// A reader waiting the time-out gives up this much later than the last
// bytes: time for the worker to notice a stall itself and resume.
const DWORD kWatchdogGraceMs = 1500;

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

    // Where the stream ends for a reader: its length, or once a broken
    // transfer has failed for good, the first byte that never came.
    LONGLONG StreamEnd();

    // Copies length bytes at offset; S_FALSE for a read past the end (the
    // rest zero), an error when the bytes could not be had. Bytes received
    // are answered from even after the transfer has failed for good.
    HRESULT Read(LONGLONG offset, LONG length, BYTE* buffer, LONG* got);

    // Messages of failures during reading, oldest first, each once.
    bool TakeMessage(std::string* text);

    // What the worker did, for tests and the benchmark.
    struct Counters {
        LONG requests;
        LONGLONG bytesReceived;
        LONG blocksHeld;
        LONG restarts;  // a server without ranges read again from its start
        LONG resumes;   // tries to take up a broken transfer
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

    // What a step of network work came to: go on, a broken transfer to
    // resume, or the end (failed for good, or closing).
    enum class Step { kGoOn, kBroken, kEnd };
    // Where and why a transfer broke, for the resumption's messages.
    struct Break {
        LONGLONG at = 0;  // the first byte missing
        HRESULT hr = S_OK;
        std::string text;  // the message if it stays broken
    };

    // Network side, on the worker thread only.
    bool SendRequest(const Url& url, LONGLONG first, LONGLONG last, LONGLONG needed, HINTERNET* request, DWORD* status,
                     bool* broken);
    Step OpenFirst();
    Step TakeFirstAnswer(HINTERNET request, DWORD status);
    void MarkOpened(HINTERNET request);
    bool SameRepresentation(HINTERNET request) const;
    bool WaitUntilOpened(const Url& asked, std::string* why);
    bool WaitForBytes(LONGLONG block, LONGLONG inBlock);
    Step FetchRun(LONGLONG block, int count);
    Step ReadSequentialTo(LONGLONG block);
    Step ReadBody(HINTERNET request, LONGLONG first, LONGLONG bytes, bool clippedTimeOut);
    bool Resume();
    void CloseSequential();
    void Fail(HRESULT hr, const std::string& text);

    // Under lock_.
    void Append(LONGLONG position, const BYTE* bytes, LONGLONG count);
    void Evict();
    bool NextWanted(LONGLONG* block, int* count);
    LONGLONG HeldBytes(LONGLONG block) const;
    LONGLONG BlockBytes(LONGLONG block) const;
    bool Complete(LONGLONG block) const { return HeldBytes(block) == BlockBytes(block); }
    bool Covers(LONGLONG block, LONGLONG inBlock) const { return HeldBytes(block) > inBlock; }
    LONGLONG BlockCount() const;

    // A block fills from its start; one that a transfer broke in holds
    // fewer bytes than its size until the rest comes.
    struct Block {
        std::vector<BYTE> data;
        ULONGLONG lastUse = 0;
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
    LONGLONG brokenAt_;  // where a transfer failed for good, -1 none
    bool ranges_;
    // The validators of the first answer: later requests name that
    // representation (If-Range), and answers of another are refused.
    std::wstring etag_;
    std::wstring lastModified_;
    std::map<LONGLONG, Block> blocks_;
    LONGLONG fillingBlock_;           // the block the worker writes, -1 none
    std::map<LONGLONG, int> demand_;  // blocks readers wait for, by waiter count
    LONGLONG lastRead_;               // block of the latest read, -1 none
    bool sequentialReads_;            // that block followed the one before
    ULONGLONG useTick_;
    DWORD progressTick_;  // last request or bytes from the network
    DWORD bytesTick_;     // last bytes from the network

    // A server that ignores ranges is read as one stream from its start.
    HINTERNET sequential_;
    LONGLONG sequentialBlock_;  // next block the stream gives

    // Taking up a broken transfer; worker thread only.
    Break break_;       // the latest break
    Break firstBreak_;  // the break the tries under way began with
    int resumeTries_;   // tries since bytes past a break last came
    DWORD resumeStart_;
    DWORD tryTimeOutMs_;  // a try's network waits end with the tries' time

    Counters counters_;
};

}  // namespace httpsource
