/*
 * A growing array of untyped pointers that frees its own storage but not what the items point to.
 */
#include "host/Tvm_List.h"
#include "host_modules/scenecore/ItemAt.h"
#include <stdlib.h>

namespace {
constexpr int kFirstCapacity = 8;  // doubled whenever the list is full
}  // namespace

Tvm_List::Tvm_List() : ppItems_(nullptr), iCount_(0), iCapacity_(0) {}

Tvm_List::~Tvm_List() {
    free(ppItems_);
}

void Tvm_List::AddItem(void* item) {
    if (iCount_ == iCapacity_) {
        int capacity = iCapacity_ ? iCapacity_ * 2 : kFirstCapacity;
        // The result goes to a local first: if realloc fails, the old array and count stay valid
        // and the item is not added.
        void** items = static_cast<void**>(realloc(ppItems_, capacity * sizeof(void*)));
        if (!items)
            return;
        ppItems_ = items;
        iCapacity_ = capacity;
    }
    ppItems_[iCount_++] = item;
}

int Tvm_List::GetItemCount() const {
    return iCount_;
}

void* Tvm_List::GetItem(int index) const {
    return ItemAt(ppItems_, iCount_, index);
}

void Tvm_List::ReleaseItems() {
    iCount_ = 0;
}
