// Shared by the graph-building test programs: reaching into a player, a
// host context for its messages, files on disk, and waiting for frames.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "renderer/TextureRenderer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_access.h"

namespace graphtest {

// A player whose messages land in a host context of the test.
struct PlayerWithHost {
    HostContext host;
    MediaGraphPlayer* player = new MediaGraphPlayer();
    PlayerWithHost() { MediaGraphPlayerTestAccess::SetContext(*player, &host); }
    ~PlayerWithHost() { delete player; }
    PlayerWithHost(const PlayerWithHost&) = delete;
    PlayerWithHost& operator=(const PlayerWithHost&) = delete;

    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (int i = 0; i < host.MessageSink.GetCount(); ++i) out.push_back(host.MessageSink.GetText(i));
        return out;
    }
};

// A folder of its own in the build tree, removed with its files.
class TempDir : public TempFolder {
public:
    TempDir();
};

// One real Direct3D 9 device for the whole program (a hidden window's).
IDirect3DDevice9* TestDevice();

// Folder that the fixture script fills (a Windows path to the build tree).
std::string FixturePath(const char* name);

// Waits (bounded) until the renderer holds an untaken frame.
bool WaitForFrame(TextureRenderer* renderer, DWORD timeoutMs = 10000);

struct Rgb {
    int r, g, b;
};
Rgb PixelAt(TextureRenderer* renderer, int x, int y);

// The frame in the renderer is frame n of avigen's numbered pattern, pixel
// for pixel on a grid of the given steps across the picture, with n read
// from its blue.
void ExpectNumberedFrame(TextureRenderer* renderer, int width, int height, int stepX, int stepY);

// The pin of a filter, looked up by name; null if there is none.
IPin* FindPin(IBaseFilter* filter, const wchar_t* name);
bool IsConnected(IPin* pin);
// Number of filters in the graph with the given class.
int CountFiltersOfClass(IGraphBuilder* graph, REFCLSID clsid);

}  // namespace graphtest
