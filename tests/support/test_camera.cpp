/*
 * Loads the test camera DLL at run time and forwards each call to an entry point looked up by
 * name. The module object holds the DLL handle and the function pointers, and a pointer left null
 * turns its call into E_NOINTERFACE. A camera object owns one such module, registers a device on
 * construction and removes it by name on destruction.
 */
#include "tests/support/test_camera.h"

namespace {

// A null module or an export not found both give nullptr, which is what the callers test before
// calling.
template <typename Fn>
Fn EntryPoint(HMODULE module, const char* name) {
    // Through a plain function pointer type, so no cast warns about the
    // entry point's real signature.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

TestCameraModule::TestCameraModule() {
    // If the load fails, module_ stays null and so does every pointer below, so construction
    // itself reports nothing; Ready() does.
    module_ = LoadLibraryA(testcam::kDllName);
    add_ = EntryPoint<testcam::RegisterInstanceFn>(module_, "RegisterCameraInstance");
    addWithPath_ = EntryPoint<testcam::RegisterInstanceWithPathFn>(module_, "RegisterCameraInstanceWithPath");
    addUnnamed_ = EntryPoint<testcam::RegisterInstanceFn>(module_, "RegisterUnnamedCameraInstance");
    addDevice_ = EntryPoint<testcam::RegisterDeviceFn>(module_, "RegisterCameraDevice");
    remove_ = EntryPoint<testcam::UnregisterInstanceFn>(module_, "UnregisterCameraInstance");
    unplug_ = EntryPoint<testcam::UnregisterInstanceFn>(module_, "UnplugCameraInstance");
    replug_ = EntryPoint<testcam::UnregisterInstanceFn>(module_, "ReplugCameraInstance");
    removeAll_ = EntryPoint<testcam::UnregisterAllFn>(module_, "UnregisterAllCameraInstances");
}

TestCameraModule::~TestCameraModule() {
    // The pointers lead into the DLL, so they must not be called after this.
    if (module_)
        FreeLibrary(module_);
}

bool TestCameraModule::Ready() const {
    // One missing export makes the whole module not ready, though the calls whose pointers were
    // found still work.
    return add_ && addWithPath_ && addUnnamed_ && addDevice_ && remove_ && removeAll_ && unplug_ && replug_;
}

HRESULT TestCameraModule::Add(const char* name, int width, int height, int fps) const {
    return add_ ? add_(name, width, height, fps) : E_NOINTERFACE;
}

HRESULT TestCameraModule::AddWithPath(const char* name, const char* devicePath, int width, int height, int fps) const {
    return addWithPath_ ? addWithPath_(name, devicePath, width, height, fps) : E_NOINTERFACE;
}

HRESULT TestCameraModule::AddUnnamed(const char* name, int width, int height, int fps) const {
    return addUnnamed_ ? addUnnamed_(name, width, height, fps) : E_NOINTERFACE;
}

HRESULT TestCameraModule::AddDevice(const char* name, const char* devicePath, const char* formats,
                                    const char* sizes) const {
    return addDevice_ ? addDevice_(name, devicePath, formats, sizes) : E_NOINTERFACE;
}

HRESULT TestCameraModule::Unplug(const char* name) const {
    return unplug_ ? unplug_(name) : E_NOINTERFACE;
}

HRESULT TestCameraModule::Replug(const char* name) const {
    return replug_ ? replug_(name) : E_NOINTERFACE;
}

HRESULT TestCameraModule::Remove(const char* name) const {
    return remove_ ? remove_(name) : E_NOINTERFACE;
}

HRESULT TestCameraModule::RemoveAll() const {
    return removeAll_ ? removeAll_() : E_NOINTERFACE;
}

TestCamera::TestCamera(const char* name, int width, int height, int fps) : name_(name) {
    // Registered only if it can be removed again.
    registered_ = module_.Ready() && module_.Add(name, width, height, fps) == S_OK;
}

TestCamera::TestCamera(const char* name, const char* formats, const char* sizes) : name_(name) {
    // The null device path is allowed by AddDevice. Only S_OK counts, so another success code such
    // as S_FALSE leaves registered_ false and the destructor removes nothing.
    registered_ = module_.Ready() && module_.AddDevice(name, nullptr, formats, sizes) == S_OK;
}

TestCamera::~TestCamera() {
    // module_ is destroyed after this body, so the DLL is still loaded for the call.
    if (registered_)
        module_.Remove(name_.c_str());
}
