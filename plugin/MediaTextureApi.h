// What the plug-in's callers share with it: the export macro, and the texts
// and buffer sizes of the channel that a host, a tool or a test may spell.
#pragma once
#include <stddef.h>
#include "player/SourceNames.h"

#ifdef MEDIATEXTURE_BUILD
#define MEDIATEXTURE_API __declspec(dllexport)
#else
#define MEDIATEXTURE_API __declspec(dllimport)
#endif

namespace mediatexture {

// The source a capture channel reloads from: no file and no address, the
// selected device is opened instead.
inline constexpr char kCaptureMarker[] = "__cap__";

// kHttpPrefix, kHttpsPrefix and kPathChars come from player/SourceNames.h.

// A channel's URL text when it has none, and after a failed load or a
// refused project address: the prefix alone, for the user to go on typing.
inline constexpr auto& kDefaultUrl = kHttpPrefix;

// A channel's capture device index before one is chosen.
inline constexpr unsigned long kNoCaptureDevice = 0xFFFFFFFFul;

// The channel's URL text buffer, terminator included. Project chunks carry
// it whole, so its size is part of the file format.
inline constexpr size_t kUrlChars = 1024;

}  // namespace mediatexture
