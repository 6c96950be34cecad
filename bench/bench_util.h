// Small tools shared by the benchmarks: a clock, medians, the
// result table, process usage figures and a catch of the filter graphs that
// the plug-in creates, so a benchmark can reach the graph of a channel.
#pragma once
#include <windows.h>
#include <dshow.h>

#include "tests/support/process_usage.h"

#include <string>
#include <vector>
#include "dshowbase/comptr.h"

namespace bench {

// Seconds since an arbitrary start, from the performance counter.
double Now();

double Median(std::vector<double> values);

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

private:
    class Factory;
    Factory* factory_ = nullptr;
    DWORD cookie_ = 0;
};

}  // namespace bench
