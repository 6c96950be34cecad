#include "plugin/MediaTextureNames.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace mtnames {

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsLetter(char c) {
    return isalpha(static_cast<unsigned char>(c)) != 0;
}

bool SameText(const char* a, size_t length, const char* b) {
    return strlen(b) == length && _strnicmp(a, b, length) == 0;
}

// "X:" followed by a separator or the end.
bool StartsWithDrive(const char* path) {
    return IsLetter(path[0]) && path[1] == ':' && (path[2] == '\0' || IsSeparator(path[2]));
}

// Checks every element of a path whose prefix (drive, namespace) is already
// dealt with: a device name in any folder opens the device all the same.
Verdict CheckElements(const char* path) {
    const char* element = path;
    for (const char* c = path;; ++c) {
        if (*c != '\0' && !IsSeparator(*c))
            continue;
        size_t length = static_cast<size_t>(c - element);
        if (IsDeviceName(element, length) || SameText(element, length, "GLOBALROOT"))
            return NameDevice;
        for (size_t i = 0; i < length; ++i) {
            unsigned char ch = static_cast<unsigned char>(element[i]);
            // A colon past the drive names a stream or a device ("COM1:").
            if (ch < 0x20 || strchr(":*?\"<>|", ch) != nullptr)
                return NameMalformed;
        }
        if (*c == '\0')
            return NameAllowed;
        element = c + 1;
    }
}

}  // namespace

bool IsDeviceName(const char* element, size_t length) {
    // Windows maps these names to devices in any folder and with any
    // extension; spaces and dots at the end of the stem do not help either.
    size_t stem = 0;
    while (stem < length && element[stem] != '.' && element[stem] != ':') ++stem;
    while (stem > 0 && element[stem - 1] == ' ') --stem;
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* fixed : kFixed) {
        if (SameText(element, stem, fixed))
            return true;
    }
    if (stem == 4 && (_strnicmp(element, "COM", 3) == 0 || _strnicmp(element, "LPT", 3) == 0)) {
        unsigned char digit = static_cast<unsigned char>(element[3]);
        // The superscript digits of the ANSI code page count as well.
        if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3)
            return true;
    }
    return false;
}

Verdict CheckProjectPath(const char* path) {
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // "\\?\X:\..." is a long form of a local path; every other form with
        // two leading separators is a server share or a device namespace.
        if (path[2] == '?' && IsSeparator(path[3])) {
            if (StartsWithDrive(path + 4))
                return CheckElements(path + 6);
            if (_strnicmp(path + 4, "UNC", 3) == 0 && IsSeparator(path[7]))
                return NameNetwork;
            return NameDevice;
        }
        if (path[2] == '.' && (IsSeparator(path[3]) || path[3] == '\0'))
            return NameDevice;
        return NameNetwork;
    }
    // The object manager's own prefix for the device namespace.
    if (IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' && IsSeparator(path[3]))
        return NameDevice;
    if (IsLetter(path[0]) && path[1] == ':')
        return CheckElements(path + 2);
    return CheckElements(path);
}

Verdict CheckProjectUrl(const char* url) {
    // A scheme has two characters at least, so "C:" stays a drive.
    size_t scheme = 0;
    while (isalnum(static_cast<unsigned char>(url[scheme])) || url[scheme] == '+' || url[scheme] == '-' ||
           url[scheme] == '.')
        ++scheme;
    if (scheme < 2 || url[scheme] != ':' || !IsLetter(url[0]))
        return CheckProjectPath(url);
    if (IsDeviceName(url, scheme))
        return NameDevice;

    const char* rest = url + scheme + 1;
    const bool file = SameText(url, scheme, "file");
    // Other addresses have an authority; without one the graph manager takes
    // the text for a path ("COM1:x", "clip.avi:stream").
    if (!file && !(rest[0] == '/' && rest[1] == '/'))
        return CheckProjectPath(url);
    if (!file) {
        // The platform's URL source fetches it; where there is none (Wine)
        // the address is opened as a path, so the elements of its path are
        // checked too. The query and fragment name no file.
        const char* end = rest + strcspn(rest, "?#");
        const char* element = rest;
        for (const char* c = rest;; ++c) {
            if (c != end && !IsSeparator(*c))
                continue;
            if (IsDeviceName(element, static_cast<size_t>(c - element)))
                return NameDevice;
            if (c == end)
                return NameAllowed;
            element = c + 1;
        }
    }

    // Escapes could spell separators and servers past the checks below.
    if (strchr(rest, '%') != nullptr)
        return NameMalformed;
    if (IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        const char* authority = rest + 2;
        size_t length = 0;
        while (authority[length] != '\0' && !IsSeparator(authority[length])) ++length;
        if (length > 0 && !SameText(authority, length, "localhost"))
            return NameNetwork;
        rest = authority + length;
    }
    // "file:///C:/clip.avi" names the local path "C:/clip.avi".
    if (IsSeparator(rest[0]) && StartsWithDrive(rest + 1))
        ++rest;
    return CheckProjectPath(rest);
}

const char* RefusalMessage(const char* tag, Verdict verdict) {
    struct Row {
        const char* tag;
        Verdict verdict;
        const char* text;
    };
    static const Row kRows[] = {
        {"MTFN", NameDevice, "Qor_DX8_MediaTexture: MTFN refused, names a device"},
        {"MTFN", NameNetwork, "Qor_DX8_MediaTexture: MTFN refused, network path"},
        {"MTFN", NameMalformed, "Qor_DX8_MediaTexture: MTFN refused, not a plain path"},
        {"MTUR", NameDevice, "Qor_DX8_MediaTexture: MTUR refused, names a device"},
        {"MTUR", NameNetwork, "Qor_DX8_MediaTexture: MTUR refused, network path"},
        {"MTUR", NameMalformed, "Qor_DX8_MediaTexture: MTUR refused, not a plain path"},
    };
    for (const Row& row : kRows) {
        if (row.verdict == verdict && strcmp(row.tag, tag) == 0)
            return row.text;
    }
    return "Qor_DX8_MediaTexture: name refused";
}

CacheName MakeCacheName(const char* name, char* bare, size_t capacity) {
    const char* last = name;
    for (const char* c = name; *c; ++c) {
        if (IsSeparator(*c))
            last = c + 1;
    }
    CacheName result = last == name ? CacheNameBare : CacheNameReduced;
    size_t length = strlen(last);
    if (length == 0 || length >= capacity)
        return CacheNameRefused;
    bool onlyDotsAndSpaces = true;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(last); *c; ++c) {
        if (*c < 0x20 || strchr(":*?\"<>|", *c) != nullptr)
            return CacheNameRefused;
        if (*c != '.' && *c != ' ')
            onlyDotsAndSpaces = false;
    }
    if (onlyDotsAndSpaces || IsDeviceName(last, length))
        return CacheNameRefused;
    snprintf(bare, capacity, "%s", last);
    return result;
}

}  // namespace mtnames
