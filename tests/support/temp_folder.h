// A folder of its own for a test's files, removed with everything in it.
#pragma once
#include <string>

class TempFolder {
public:
    // A fresh folder below parent (made if missing), named prefix, this
    // process's id and a number. Path() is empty if none could be made.
    TempFolder(const std::string& parent, const char* prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};
