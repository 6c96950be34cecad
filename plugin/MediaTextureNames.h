// Rules for names read from a project file. Such a name is outside input: a
// stranger's project must not make the channel open a device, reach a
// network server with the user's credentials, or write outside the cache.
#pragma once
#include <stddef.h>

namespace mtnames {

enum Verdict {
    NameAllowed,
    NameDevice,     // a device name, or a path in a device namespace
    NameNetwork,    // a UNC path or a file URL naming a server
    NameMalformed,  // characters no plain file path carries
};

// True when the path element (length characters, no separator) is one that
// Windows maps to a device in any folder, whatever its extension.
bool IsDeviceName(const char* element, size_t length);

// A media path from "MTFN" that is opened as it stands: a path relative to
// the project, or an absolute path on a local drive.
Verdict CheckProjectPath(const char* path);

// The source text from "MTUR". Addresses with a scheme other than "file"
// are the URL source's business; anything else is opened as a path.
Verdict CheckProjectUrl(const char* url);

// The chunk's refusal message for a verdict other than NameAllowed.
const char* RefusalMessage(const char* tag, Verdict verdict);

enum CacheName { CacheNameBare, CacheNameReduced, CacheNameRefused };

// The name a project gives its embedded file, made a bare file name for the
// cache folder: a path is reduced to its last element, and what is left must
// be a plain, non-device file name shorter than capacity.
CacheName MakeCacheName(const char* name, char* bare, size_t capacity);

}  // namespace mtnames
