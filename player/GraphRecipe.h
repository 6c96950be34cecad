// Remembered builds. The graph manager's intelligent connect (Render,
// Connect) tries the registered filters by merit, and that search is most of
// a file graph's build time. Once it has built a graph for a kind of local
// file, the player remembers, for the life of the process, which filters it
// took (by class), under which names, and how each pin was connected with
// which media type. The next graph of the same kind is built directly with
// AddFilter and ConnectDirect, every step checked; any step that fails puts
// the graph back as it was, and the caller then connects the usual way.
//
// A kind is the file's extension, the sound setting, the source filter's
// class with its output pins and their types, and the types that the first
// filter behind the source (the splitter) offers on its output pins once it
// has the file: another codec in a file of the same extension is another
// kind. Nothing is stored on disk.
//
// Used on the host's thread only, like the rest of a build.
#pragma once
#include <windows.h>
#include <dshow.h>

namespace graphrecipe {

// Adds as "SOURCE" the source filter that the build of this kind of file
// (its extension and the sound setting) remembered last began with, made by
// its class and given the file with the media type the graph manager gave
// it then. The graph manager's own choice of a source reads the file against
// every registered byte pattern, which costs this platform 18-32 ms a load.
// S_OK with *source set; a failure, with nothing added to the graph, when no
// such build is remembered or the source does not take the file. Whether
// the file really is of the kind is Replay's to find out. Sends no message.
HRESULT AddSource(IGraphBuilder* graph, const char* path, bool sound, IBaseFilter** source);

// Whether two sources are of one class and offer the same streams: a build
// that failed from the one fails from the other.
bool SameSource(IBaseFilter* a, IBaseFilter* b);

// Builds everything behind the source the way a remembered build of the
// same kind did, ending in renderer. True when the graph is built and
// matches the remembered one; false, with every filter the attempt added
// taken out of the graph again, when no build of the kind is remembered or a
// step fails. Sends no message.
bool Replay(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, const char* path, bool sound);

// Remembers how the finished graph was built behind the source, for the next
// graph of the kind. Graphs that cannot be rebuilt from classes alone (a
// further filter that opens a file, a filter without a class) are left out.
void Remember(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* renderer, const char* path, bool sound);

// What the process's builds have done with their remembered builds.
struct Counts {
    long remembered = 0;   // builds remembered
    long replayed = 0;     // graphs built from one
    long fellBack = 0;     // attempts given up at a failing step
    long sourcesMade = 0;  // sources made by AddSource
};
Counts GetCounts();

// Drops every remembered build: the next graph of every kind is searched
// for again.
void ForgetAll();

// Puts the class to in place of from in every remembered build; the number
// of filters changed. For tests: a remembered filter that is no longer
// registered.
int ReplaceClass(REFCLSID from, REFCLSID to);

}  // namespace graphrecipe
