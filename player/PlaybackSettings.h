// The playback settings of a channel. They are kept twice: the channel's
// (what is saved, and what each new player is handed) and the player's
// (what is in effect: positions clamped, and only a rate the graph took).
// The members keep the names the channel and the player gave them.
#pragma once

struct PlaybackSettings {
    float fPlaybackRate_;   // 1.0 is normal speed
    bool bNoSound_;         // graphs are built without sound
    bool bPlayLoad_;        // playback starts as soon as a load has succeeded
    bool bLoopingEnabled_;  // the end of the range goes back to its start
    float fStartPosition_;  // the played range, ms; the channel's -1.0: not set
    float fEndPosition_;
    unsigned long ulCaptureDeviceIndex_;  // all bits set: no device chosen

    static constexpr float kNotSet = -1.0f;
    static constexpr unsigned long kNoCaptureDevice = 0xFFFFFFFFul;

    // A new channel's: no range set.
    static constexpr PlaybackSettings ForChannel() {
        return {1.0f, false, true, true, kNotSet, kNotSet, kNoCaptureDevice};
    }
    // A new player's: the range from 0 to 0 until a build gives its end.
    static constexpr PlaybackSettings ForPlayer() { return {1.0f, false, true, true, 0.0f, 0.0f, kNoCaptureDevice}; }
};
