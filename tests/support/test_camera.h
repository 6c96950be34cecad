// Test cameras (tools/testcam) registered as video input devices, for tests
// of capture channels and capture graphs.
#pragma once
#include <windows.h>

#include <string>

#include "tools/testcam/testcam.h"

// The test camera module, loaded while the object lives. Each call fails
// with E_NOINTERFACE when the module or its entry point is missing.
class TestCameraModule {
public:
    TestCameraModule();
    ~TestCameraModule();
    TestCameraModule(const TestCameraModule&) = delete;
    TestCameraModule& operator=(const TestCameraModule&) = delete;

    // Every entry point was found.
    bool Ready() const;

    HRESULT Add(const char* name, int width, int height, int fps = testcam::kDefaultFps) const;
    HRESULT AddWithPath(const char* name, const char* devicePath, int width, int height,
                        int fps = testcam::kDefaultFps) const;
    HRESULT AddUnnamed(const char* name, int width, int height, int fps = testcam::kDefaultFps) const;
    // A camera as webcams are: formats "YUY2,MJPG,RGB24" (any of them),
    // sizes "320x240@5-30,160x120@15" (the first at its highest rate is the
    // default); devicePath may be null.
    HRESULT AddDevice(const char* name, const char* devicePath, const char* formats, const char* sizes) const;
    HRESULT Remove(const char* name) const;
    HRESULT RemoveAll() const;
    // As if the camera were pulled out, and put back.
    HRESULT Unplug(const char* name) const;
    HRESULT Replug(const char* name) const;

private:
    HMODULE module_ = nullptr;
    testcam::RegisterInstanceFn add_ = nullptr;
    testcam::RegisterInstanceWithPathFn addWithPath_ = nullptr;
    testcam::RegisterInstanceFn addUnnamed_ = nullptr;
    testcam::RegisterDeviceFn addDevice_ = nullptr;
    testcam::UnregisterInstanceFn remove_ = nullptr;
    testcam::UnregisterInstanceFn unplug_ = nullptr;
    testcam::UnregisterInstanceFn replug_ = nullptr;
    testcam::UnregisterAllFn removeAll_ = nullptr;
};

// One test camera registered while the object lives: the RGB24 kind at one
// size and rate, or one with the given formats and sizes.
class TestCamera {
public:
    TestCamera(const char* name, int width, int height, int fps = testcam::kDefaultFps);
    TestCamera(const char* name, const char* formats, const char* sizes);
    ~TestCamera();
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;
    bool Registered() const { return registered_; }
    const TestCameraModule& Module() const { return module_; }

private:
    TestCameraModule module_;
    std::string name_;
    bool registered_ = false;
};
