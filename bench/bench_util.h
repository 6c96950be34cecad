// Small tools shared by the benchmarks: a clock, medians, the
// result table, process usage figures, a catch of the filter graphs that
// the plug-in creates, so a benchmark can reach the graph of a channel, and
// the start and end every benchmark program shares.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>

#include "tests/support/d3d_test_device.h"
#include "tests/support/process_usage.h"

#include <functional>
#include <string>
#include <vector>
#include "dshowbase/comptr.h"

namespace bench {

// Seconds since an arbitrary start, from the performance counter.
double Now();

double Median(std::vector<double> values);
// The smallest and the largest value; 0 for none.
double Min(const std::vector<double>& values);
double Max(const std::vector<double>& values);

// One line of a result table. `ratio` is printed as given; `goal` is a short
// text such as ">= 3x" or "" when the row has none, `met` says whether it
// holds.
struct Row {
    std::string size;
    std::string ours;
    std::string baseline;
    std::string ratio;
    std::string goal;
    bool hasGoal = false;
    bool met = false;
};

// Prints a titled table with the given column headings for ours and the
// baseline, and remembers whether every goal held.
void PrintTable(const char* title, const char* oursHeading, const char* baselineHeading, const std::vector<Row>& rows);
bool AllGoalsMet();
// The last line of a benchmark's output: notRun when something could not be
// measured, else whether every goal held.
void PrintVerdict(bool ranAll, const char* notRun);

// A row with a goal, its figures already formatted.
Row GoalRow(const std::string& size, const std::string& ours, const std::string& baseline, const std::string& ratio,
            const char* goal, bool met);

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Handles (registry keys left out), threads and committed private bytes of
// this process, as the tests count them (tests/support/process_usage.h).
using Usage = processusage::Usage;
Usage MeasureUsage();

// User and kernel time of every thread of this process so far, in seconds.
double ProcessCpuSeconds();

// A folder under the temporary directory for clips written at run time;
// removes what it made when it goes.
class TempFolder {
public:
    explicit TempFolder(const char* stem);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Full path of a file in the folder; the file is deleted with the folder.
    std::string File(const char* name);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Replaces the process's class object for CLSID_FilterGraph with one that
// hands out the platform's graphs as before and keeps a reference to the
// newest, so the benchmark can set its clock. COM must be initialised on
// the calling thread, which is the one that creates the graphs.
class GraphCatch {
public:
    GraphCatch() = default;
    ~GraphCatch();
    GraphCatch(const GraphCatch&) = delete;
    GraphCatch& operator=(const GraphCatch&) = delete;

    HRESULT Install();
    void Uninstall();
    // The newest graph made since the last Take, with its one reference
    // passed to the caller; null if none was made.
    IGraphBuilder* Take();
    // Drops the graph caught so far, so that the next Take gives the one
    // about to be made.
    void Forget();
    // A new graph of the platform's for the benchmark's own use, dropped
    // from the catch like that.
    HRESULT NewGraph(IGraphBuilder** graph);

private:
    class Factory;
    Factory* factory_ = nullptr;
    DWORD cookie_ = 0;
};

// One command-line option of a benchmark program. A name ending in '='
// takes its value in the same argument ("--only=a,b"); otherwise the value,
// if valueName is not null, is the next argument ("--loops 10"). take gets
// the value (null for a flag) and says whether it is good.
struct Option {
    const char* name;
    const char* valueName;
    std::function<bool(const char* value)> take;
};
// An option without a value, which runs set.
Option Flag(const char* name, std::function<void()> set);

// A benchmark program's name and options, and notes for its usage text.
struct Program {
    const char* name;
    std::vector<Option> options;
    std::string notes = "";
};
// Hands every argument to its option; on one that no option takes, prints
// the program's usage and is false.
bool ParseOptions(int argc, char** argv, const Program& program);

// A benchmark program's start: its arguments (exit code 2 on a bad one),
// then COM on the calling thread, the graph catch (unless graphs is null)
// and the Direct3D 9 device (1 when one fails, saying which on standard
// output). 0 when the benchmarks can run.
int StartUp(int argc, char** argv, const Program& program, D3DTestDevice* device, GraphCatch* graphs);
// Undoes StartUp.
void ShutDown(D3DTestDevice* device, GraphCatch* graphs);

// The host side (bench_host.cpp, with the host modules): the device the
// host hands its channels, and the first messages the host was shown.
void UseDevice(IDirect3DDevice9* device);
void PrintHostMessages();

}  // namespace bench
