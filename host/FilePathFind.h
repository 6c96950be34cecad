// Resolves file names against a base directory (Scenecore.dll).
#pragma once
#include "host/HostApi.h"

// Paths are Windows paths; both separators are understood. Results point
// into the object and stay valid until the next call on it.
class SCENECORE_API FilePathFind {
public:
    FilePathFind();
    ~FilePathFind();

    void SetSourcePath(const char* directory);
    // An absolute path (drive letter, UNC or rooted) comes back unchanged; a
    // relative one is joined to the base directory with a backslash. Without
    // a base directory the name comes back unchanged.
    const char* GetCorrectFilePath(const char* name);
    // A path inside the base directory comes back relative to it (compared
    // without regard to case or separator kind); any other path unchanged.
    const char* GetValidRelativeDir(const char* path);

private:
    FilePathFind(const FilePathFind&) = delete;
    FilePathFind& operator=(const FilePathFind&) = delete;
    char szSourcePath_[260];
    char szResult_[520];
};
