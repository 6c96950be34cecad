/*
 * Joins file names to a source directory and strips that directory from paths again. Both
 * operations write to the one result buffer, so a returned pointer holds its text only until the
 * next call, and an argument must not point into that buffer.
 */
#include "host/FilePathFind.h"
#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsAbsolute(const char* path) {
    if (IsSeparator(path[0]))
        return true;  // rooted or UNC
    return isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}
}  // namespace

FilePathFind::FilePathFind() {
    szSourcePath_[0] = '\0';
    szResult_[0] = '\0';
}

FilePathFind::~FilePathFind() {}

void FilePathFind::SetSourcePath(const char* directory) {
    snprintf(szSourcePath_, sizeof(szSourcePath_), "%s", directory ? directory : "");
}

const char* FilePathFind::GetCorrectFilePath(const char* name) {
    if (!name)
        name = "";
    if (!szSourcePath_[0] || !name[0] || IsAbsolute(name)) {
        snprintf(szResult_, sizeof(szResult_), "%s", name);
        return szResult_;
    }
    size_t baseLength = strlen(szSourcePath_);
    bool baseEndsInSeparator = baseLength > 0 && IsSeparator(szSourcePath_[baseLength - 1]);
    snprintf(szResult_, sizeof(szResult_), "%s%s%s", szSourcePath_, baseEndsInSeparator ? "" : "\\", name);
    return szResult_;
}

// With the source "C:\show\" the trimmed length is 7. "c:/Show/tex/a.png" has a separator at index
// 7 and matches before it, ignoring case and slash style, so the result is "tex/a.png".
// "C:\showroom\a.png" has an "r" there and comes back whole.
const char* FilePathFind::GetValidRelativeDir(const char* path) {
    if (!path)
        path = "";
    size_t baseLength = strlen(szSourcePath_);
    while (baseLength > 0 && IsSeparator(szSourcePath_[baseLength - 1])) --baseLength;
    bool inside = baseLength > 0 && strlen(path) > baseLength && IsSeparator(path[baseLength]);
    for (size_t i = 0; inside && i < baseLength; ++i) {
        char a = path[i], b = szSourcePath_[i];
        if (IsSeparator(a) && IsSeparator(b))
            continue;
        inside = tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    }
    snprintf(szResult_, sizeof(szResult_), "%s", inside ? path + baseLength + 1 : path);
    return szResult_;
}
