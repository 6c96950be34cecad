// What the player and the channel both spell: the address prefixes our
// http source reads, and the size of a path buffer. plugin/MediaTextureApi.h
// passes them on to the channel's callers.
#pragma once
#include <stddef.h>

namespace mediatexture {

// The address prefixes our http source reads (player/http/HttpSource.h).
inline constexpr char kHttpPrefix[] = "http://";
inline constexpr char kHttpsPrefix[] = "https://";

// A path buffer, terminator included. Project chunks carry paths whole, so
// this size is part of the file format.
inline constexpr size_t kPathChars = 260;

}  // namespace mediatexture
