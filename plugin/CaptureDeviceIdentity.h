// The stable identity of a video capture device: what finds the same camera
// again after devices were added or removed and the positions moved.
#pragma once
#include <stddef.h>

namespace mtcapture {

// Identities are UTF-8 texts of at most this many bytes, terminator included.
const size_t kIdentityCapacity = 1024;

// The identity of the device at this position of the system's enumeration of
// video input devices (the position a capture build uses): its device path,
// or its moniker's display name where it has none. False, and out empty,
// when there is no device there or neither can be read.
bool IdentityAt(unsigned long position, char* out, size_t capacity);

// The enumeration position of the device with this identity, or -1.
long PositionOf(const char* identity);

}  // namespace mtcapture
