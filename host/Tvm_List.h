// Growable list of untyped pointers (Scenecore.dll).
#pragma once
#include "host/HostApi.h"

// The list never owns its items: ReleaseItems only forgets them, their owner
// frees them first.
class SCENECORE_API Tvm_List {
public:
    Tvm_List();
    ~Tvm_List();

    void AddItem(void* item);
    int GetItemCount() const;
    // Only for 0 <= index < GetItemCount(); anything else gives null.
    void* GetItem(int index) const;
    void ReleaseItems();

private:
    Tvm_List(const Tvm_List&) = delete;
    Tvm_List& operator=(const Tvm_List&) = delete;

    void** ppItems_;
    int iCount_;
    int iCapacity_;
};
