// The word a channel's playback status is printed as, by the demo host and
// the tests alike.
#pragma once

#include "plugin/Qor_DX8_MediaTexture.h"

namespace playback {

inline const char* StatusName(Qor_DX8_MediaTexture::ePlayBackStatus status) {
    switch (status) {
    case Qor_DX8_MediaTexture::PlaybackPlaying:
        return "playing";
    case Qor_DX8_MediaTexture::PlaybackPaused:
        return "paused";
    default:
        return "stopped";
    }
}

}  // namespace playback
