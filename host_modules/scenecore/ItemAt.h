// Bounds-checked reads of the host's pointer lists.
#pragma once

// The item at index among the first count items, or null outside them.
template <class T>
T* ItemAt(T* const* items, int count, int index) {
    return index < 0 || index >= count ? nullptr : items[index];
}
