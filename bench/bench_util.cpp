/*
 * Gives benchmark programs their timing, statistics, result tables, temporary files, option
 * parsing and start and end sequence, and catches filter graphs created elsewhere in the process.
 * Goal results collect in one process-wide flag that table printing clears and the closing verdict
 * reads, so tables must be printed before the verdict. Graph catching works by registering a class
 * object in front of the platform's own; each graph made through it is handed on as usual while
 * one extra reference waits to be taken or forgotten. That registration lives inside COM's
 * lifetime, which is why start-up initialises COM first and shut-down leaves it last.
 */
#include "bench/bench_util.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// Sticky: one missed goal in any table turns it false, and nothing here sets it back to true.
bool g_allGoalsMet = true;

}  // namespace

double Now() {
    // Queried once, on the first call; the counter's frequency stays fixed while the system runs.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Takes a copy because sorting reorders it. An even count averages the middle two: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and gives 0.5 * (2 + 3) = 2.5. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double Min(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

std::string Format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    // Writes at most 255 characters and a terminator, so longer text is cut.
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    return text;
}

void PrintTable(const char* title, const char* oursHeading, const char* baselineHeading, const std::vector<Row>& rows) {
    std::printf("\n%s\n", title);
    std::printf("  %-30s %18s %18s %12s %12s\n", "size", oursHeading, baselineHeading, "ratio", "goal");
    for (const Row& r : rows) {
        // Without hasGoal the goal text is printed unmarked, so a row can use that column for a
        // plain figure or note.
        std::string goal = r.hasGoal ? r.goal + (r.met ? " ok" : " MISS") : r.goal;
        std::printf("  %-30s %18s %18s %12s %12s\n", r.size.c_str(), r.ours.c_str(), r.baseline.c_str(),
                    r.ratio.c_str(), goal.c_str());
        if (r.hasGoal && !r.met)
            g_allGoalsMet = false;
    }
    std::fflush(stdout);
}

bool AllGoalsMet() {
    return g_allGoalsMet;
}

void PrintVerdict(bool ranAll, const char* notRun) {
    // notRun takes precedence, even when a printed table has missed goals.
    std::printf("\n%s\n", !ranAll ? notRun : AllGoalsMet() ? "every goal met" : "some goals missed (see MISS)");
}

Row GoalRow(const std::string& size, const std::string& ours, const std::string& baseline, const std::string& ratio,
            const char* goal, bool met) {
    Row row;
    row.size = size;
    row.ours = ours;
    row.baseline = baseline;
    row.ratio = ratio;
    row.goal = goal;
    row.hasGoal = true;
    row.met = met;
    return row;
}

Usage MeasureUsage() {
    return processusage::MeasureOnce();
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    const auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100 ns units in two 32-bit halves. The high half is widened before the
        // shift, which would otherwise overflow 32 bits. A high half of 0 and a low half of
        // 25,000,000 give 2.5 s.
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

TempFolder::TempFolder(const char* stem) {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, temp);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; both
    // fall back to the current directory. Either prefix ends in a backslash, so the stem follows
    // directly.
    path_ = (n == 0 || n >= MAX_PATH) ? std::string(".\\") : std::string(temp);
    // The process id keeps programs running at the same time apart; two folders with the same stem
    // in one process share a path.
    path_ += std::string(stem) + "_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    // RemoveDirectoryA removes only an empty directory, so the files go first. A file created
    // without going through File() would keep the folder in place.
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    RemoveDirectoryA(path_.c_str());
}

std::string TempFolder::File(const char* name) {
    // Only records the name; the caller creates the file. Deleting it early is fine, as the
    // destructor ignores a failed delete.
    files_.push_back(path_ + "\\" + name);
    return files_.back();
}

// Forwards to the platform's own class object; remembers the newest graph.
class GraphCatch::Factory final : public IClassFactory {
public:
    // Takes over the caller's reference to the real class object; refs_ starts at 1 for the
    // creator's own reference.
    explicit Factory(IClassFactory* real) : real_(real) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            // A graph caught but never taken is let go here, with the platform's class object.
            ReleaseAndNull(newest_);
            ReleaseAndNull(real_);
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        HRESULT hr = real_->CreateInstance(outer, iid, out);
        // Aggregated graphs (outer not null) pass through without being caught.
        if (SUCCEEDED(hr) && out && *out && !outer) {
            IGraphBuilder* graph = nullptr;
            static_cast<IUnknown*>(*out)->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
            // Only one graph is held: a newer one replaces an older one nobody took. The reference
            // from QueryInterface moves into newest_.
            ReleaseAndNull(newest_);
            newest_ = graph;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return real_->LockServer(lock); }

    // Moves the reference out without a Release, so a second call gives null until another graph
    // is made.
    IGraphBuilder* Take() {
        IGraphBuilder* g = newest_;
        newest_ = nullptr;
        return g;
    }

private:
    LONG refs_ = 1;
    IClassFactory* real_;
    IGraphBuilder* newest_ = nullptr;
};

GraphCatch::~GraphCatch() {
    Uninstall();
}

HRESULT GraphCatch::Install() {
    if (factory_)
        return S_OK;
    IClassFactory* real = nullptr;
    // Must come before the registration below, while the lookup still finds the platform's class
    // object and not this one.
    HRESULT hr = CoGetClassObject(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&real));
    if (FAILED(hr) || !real)
        return FAILED(hr) ? hr : E_FAIL;
    factory_ = new Factory(real);
    // COM holds its own reference to the factory while it is registered. On failure, releasing
    // ours destroys the factory and, with it, the real class object.
    hr = CoRegisterClassObject(CLSID_FilterGraph, factory_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    if (FAILED(hr)) {
        ReleaseAndNull(factory_);
        cookie_ = 0;
    }
    return hr;
}

void GraphCatch::Uninstall() {
    // Revoking makes COM drop its reference before ours goes. Clearing both members makes a
    // repeated call do nothing, as when the destructor runs after ShutDown.
    if (cookie_) {
        CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
    ReleaseAndNull(factory_);
}

IGraphBuilder* GraphCatch::Take() {
    return factory_ ? factory_->Take() : nullptr;
}

void GraphCatch::Forget() {
    IGraphBuilder* old = Take();
    ReleaseAndNull(old);
}

HRESULT GraphCatch::NewGraph(IGraphBuilder** graph) {
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        reinterpret_cast<void**>(graph));
    // The creation above goes through the installed factory and is caught too. Forgetting it also
    // drops any earlier graph not yet taken, so take that one first.
    Forget();
    return hr;
}

namespace {

void PrintUsage(const Program& program) {
    std::printf("usage: %s", program.name);
    for (const Option& o : program.options) {
        // A name ending in '=' is printed joined to its value, as in [--only=NAME,...], others
        // with a space, as in [--seconds S]. Names must not be empty, since the last character is
        // read.
        const bool joined = o.name[std::strlen(o.name) - 1] == '=';
        std::printf(" [%s%s%s]", o.name, o.valueName && !joined ? " " : "", o.valueName ? o.valueName : "");
    }
    std::printf("\n%s", program.notes.c_str());
}

// Whether the option takes argv[*i], moving *i past a separate value.
bool Takes(const Option& o, int argc, char** argv, int* i) {
    const size_t length = std::strlen(o.name);
    if (o.name[length - 1] == '=')
        return std::strncmp(argv[*i], o.name, length) == 0 && o.take(argv[*i] + length);
    if (std::strcmp(argv[*i], o.name) != 0)
        return false;
    if (!o.valueName)
        return o.take(nullptr);
    // The index moves on only once take accepts the value; a missing or refused value leaves the
    // option untaken.
    if (*i + 1 >= argc || !o.take(argv[*i + 1]))
        return false;
    ++*i;
    return true;
}

}  // namespace

Option Flag(const char* name, std::function<void()> set) {
    return {name, nullptr, [set](const char*) {
                set();
                return true;
            }};
}

bool ParseOptions(int argc, char** argv, const Program& program) {
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        // Once an option has taken the argument the rest are skipped: i may already stand on its
        // value, which must not be matched as an option name.
        for (const Option& o : program.options)
            if (!taken)
                taken = Takes(o, argc, argv, &i);
        if (!taken) {
            PrintUsage(program);
            return false;
        }
    }
    return true;
}

int StartUp(int argc, char** argv, const Program& program, D3DTestDevice* device, GraphCatch* graphs) {
    // Arguments are checked before anything is started, so a bad one leaves nothing to undo.
    if (!ParseOptions(argc, argv, program))
        return 2;
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    HRESULT hr = graphs ? graphs->Install() : S_OK;
    if (FAILED(hr)) {
        std::printf("cannot watch graph creation: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    hr = device->Create();
    if (FAILED(hr)) {
        std::printf("no Direct3D 9 device: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    return 0;
}

void ShutDown(D3DTestDevice* device, GraphCatch* graphs) {
    // The device and the class registration go while COM is still running; revoking needs it.
    device->Destroy();
    if (graphs)
        graphs->Uninstall();
    CoUninitialize();
}

}  // namespace bench
