// The kinds of source a graph is built for, told apart in this one place:
// from the text of a file or URL load (a path, or an address and what the
// registry says of its protocol), or a capture device, which the channel
// names by its media type rather than by a text.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <string>

enum class SourceKind {
    LocalFile,           // a path: the graph manager's file source reads it
    RegisteredProtocol,  // an address whose protocol has a source filter registered
    HttpSource,          // an http or https address nothing is registered for: our own source
    UnsourcedAddress,    // any other address: nothing here can open it
    CaptureDevice,       // the selected video input device
};

namespace sourcekind {

// What a load is built from, and what its kind asks of the build.
struct SourceClass {
    SourceKind kind;
    // http or https: our source opens it, alone or once a registered
    // source has failed it.
    bool ownHttpSource;
};

// Whether the graph manager would open an address of this protocol with a
// source filter of its own (HKCR\<protocol>, "Source Filter", which it
// reads on Windows).
bool HasRegisteredSource(const std::string& protocol);
using ProtocolLookup = bool (*)(const std::string& protocol);

// "scheme://...": an address, no name in any folder.
bool IsAddress(const char* text);

// The kind of a file or URL load's text; never CaptureDevice.
SourceClass OfText(const char* text, ProtocolLookup registered = HasRegisteredSource);

// A capture load, whatever its text.
SourceClass OfCaptureDevice();

// The shapes of source a file or URL graph is built on, once its source
// filter is in the graph, told apart by the first of the video pins of
// kSourceShapes (SourceKind.cpp) the source has, in that order.
struct SourceShape {
    const wchar_t* videoPin;
    const wchar_t* soundPin;  // rendered as well when sound is on, if there
    bool selfPaced;           // the source paces and ends the stream: the pump leaves the graph alone
};

// The source's shape and its video pin in *videoPin; null when it has none
// of the shapes' pins, with the last lookup's result in *hr.
const SourceShape* ShapeOf(IBaseFilter* source, IPin** videoPin, HRESULT* hr);

}  // namespace sourcekind
