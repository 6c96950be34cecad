// Cheap looks at a local media file before a graph is built for it, for
// damage that would make this platform's graph building wait for ever.
#pragma once

namespace mediafile {

// True when path is an ISO media file (MP4, MOV, M4V, 3GP: it starts with
// an 'ftyp' box) whose index, or the first sample of one of its tracks, lies
// beyond the end of the file, as in a download cut short. The platform's
// splitter waits for such a track's first sample and never gives up. False
// for every other file, and for one that cannot be read.
bool IsCutIsoMedia(const char* path);

}  // namespace mediafile
