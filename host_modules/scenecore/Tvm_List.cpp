#include "host/Tvm_List.h"
#include <stdlib.h>

Tvm_List::Tvm_List() : ppItems_(nullptr), iCount_(0), iCapacity_(0) {}

Tvm_List::~Tvm_List() {
    free(ppItems_);
}

void Tvm_List::AddItem(void* item) {
    if (iCount_ == iCapacity_) {
        int capacity = iCapacity_ ? iCapacity_ * 2 : 8;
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
    if (index < 0 || index >= iCount_)
        return nullptr;
    return ppItems_[index];
}

void Tvm_List::ReleaseItems() {
    iCount_ = 0;
}
