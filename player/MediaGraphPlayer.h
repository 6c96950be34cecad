// Owns the DirectShow filter graph of one media texture channel: builds it
// for a file, a URL or a capture device, controls playback and keeps the
// list of video capture devices.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>
#include "host/Tvm_List.h"
#include "dshowbase/comptr.h"
#include "player/SourceKind.h"
#include "player/StreamDescription.h"
#include "player/PlaybackSettings.h"
#include "player/PlayerOwner.h"

#include <string>
#include <vector>

class HostContext;
class TextureRenderer;
struct IHttpSourceStatus;

class MediaGraphPlayer {
public:
    // The player's own record of what it last asked the graph to do; the
    // channel maps it to its ePlayBackStatus.
    enum class Status { Playing = 0, Paused = 1, Stopped = 2 };
    // The clamp argument of SetStartPosition and SetEndPosition.
    static constexpr bool kClamped = true;
    static constexpr bool kAsGiven = false;

    MediaGraphPlayer();
    virtual ~MediaGraphPlayer();

    // Virtual table, after the destructor, in this order.
    virtual void SetTexturePointer(IDirect3DTexture9* texture);
    virtual void SetOwner(PlayerOwner owner);
    virtual void SetPlaybackRate(float rate);
    virtual float GetPlaybackRate();
    virtual float GetDuration();
    virtual HRESULT StartPlayback();
    virtual HRESULT StopPlayback();
    virtual HRESULT PausePlayback();
    virtual void SetStartPosition(float ms, bool clamp);
    virtual void SetEndPosition(float ms, bool clamp);
    virtual float GetStartPosition() { return settings_.fStartPosition_; }
    virtual float GetEndPosition() { return settings_.fEndPosition_; }
    virtual float GetCurrentPosition();
    virtual bool GetIsPlaying();
    virtual bool GetIsStopped();
    virtual bool GetIsPaused();
    // Settings read later (looping by the pump, sound by the build);
    // setting them does nothing else.
    virtual void SetLoopingEnabled(bool on) { settings_.bLoopingEnabled_ = on; }
    virtual bool GetIsLoopingEnabled() { return settings_.bLoopingEnabled_; }
    virtual void SetNoSound(bool on) { settings_.bNoSound_ = on; }
    virtual bool GetIsNoSound() { return settings_.bNoSound_; }
    virtual void SetPlayLoad(bool on) { settings_.bPlayLoad_ = on; }
    virtual bool GetPlayLoad() { return settings_.bPlayLoad_; }

    // The settings in effect. The rate among them is the last rate taken,
    // which a refused one leaves as it was.
    const PlaybackSettings& GetSettings() const { return settings_; }
    float GetRateSetting() const { return settings_.fPlaybackRate_; }
    // A channel's settings, whole, after the build: the rate as far as it is
    // taken, the range as given (unclamped) where it is set.
    void TakeSettings(const PlaybackSettings& settings);

    void SeekToPosition(unsigned long ms);
    HRESULT ResumeAt(float ms, Status status);
    void ReleaseGraph();
    void Detach();
    void PumpEvents();
    bool TakeWaitingFrame();
    // The host has just put the waiting frame on its texture.
    void OnFrameShown();
    TextureRenderer* GetRenderer();
    void SelectCaptureDeviceByIndex(int index) { settings_.ulCaptureDeviceIndex_ = static_cast<unsigned long>(index); }
    int GetSelectedCaptureDeviceIndex() { return static_cast<int>(settings_.ulCaptureDeviceIndex_); }

    // The graph for a source of this kind, by the kind's builder; E_FAIL
    // for a kind without one.
    HRESULT Build(SourceKind kind, const char* path, IDirect3DDevice9* device);
    HRESULT BuildFileGraph(const char* path, IDirect3DDevice9* device);
    HRESULT FindCaptureDevice(IBaseFilter** filter, int index);
    HRESULT BuildCaptureGraph(IDirect3DDevice9* device);

    HRESULT CacheCaptureDeviceList();
    int GetCaptureDevicesCount();
    char* GetCaptureDeviceName(int index);

private:
    friend class MediaGraphPlayerTestAccess;  // tests put doubles in place

    MediaGraphPlayer(const MediaGraphPlayer&) = delete;
    MediaGraphPlayer& operator=(const MediaGraphPlayer&) = delete;

    void ShowMessage(const char* text);
    void FreeCaptureDeviceNames();
    // How the end of the range was seen: the graph's end event, or a frame
    // beyond the end waiting for the host.
    enum class EndSeen { ByEvent, FramePastEnd };
    void OnEndReached(EndSeen seen);
    HRESULT TakeControlInterfaces();
    HRESULT CheckLocalSource(const char* path, const sourcekind::SourceClass& source);

    // The steps of the builds, in MediaGraphPlayerBuild.cpp.
    void ReportSourceFailure();
    HRESULT CreateGraph();
    HRESULT MakeRenderer(IDirect3DDevice9* device);
    void SettleRenderer(SourceKind kind);
    HRESULT AddFileSource(const char* path, const sourcekind::SourceClass& sourceClass, ComPtr<IBaseFilter>* source);
    HRESULT FindVideoPin(IBaseFilter* source, ComPtr<IPin>* pin, const wchar_t** soundPin, bool report = true);
    bool RebuildFromRememberedSource(const char* path, ComPtr<IBaseFilter>* source, ComPtr<IPin>* videoPin,
                                     const wchar_t** soundPin, ComPtr<IBaseFilter>* tried);
    HRESULT ConnectToRenderer(IPin* videoPin);
    HRESULT RenderWithSound(const char* path, IBaseFilter* source, IPin* videoPin, const wchar_t* soundPinName,
                            streamdesc::FileFacts::Listed soundListed, std::string* why);
    bool VideoReachedRenderer();
    std::string DescribeMissingVideo(const char* path, IPin* videoPin);

    // Seeking and restarting; see MediaGraphPlayer.cpp for why every seek
    // is made on a stopped graph.
    LONGLONG StartTarget();
    LONGLONG ClampToDuration(LONGLONG target);
    LONGLONG RangeEnd(LONGLONG start);
    LONGLONG StopFor(LONGLONG rangeEnd);
    void SeekStopped(LONGLONG target);
    // What a restart does once seeked: the graph stays stopped, or runs (a
    // frame of before the restart still waiting for the host let go first).
    enum class Then { StayStopped, Run, RunDroppingWaiting };
    void RestartAt(LONGLONG target, Then then, REFERENCE_TIME runDue = 0);
    bool GraphClockTime(REFERENCE_TIME* now);
    void NoteIfLastFrame(REFERENCE_TIME start);
    bool LoopFromLastFrame();
    bool HoldsCuedFrame();
    HRESULT RunWhenCued();
    bool IsPictureCued();
    void TryRunCued();
    bool RunCuedFrameNow();
    HRESULT CueStopped();
    void TryStopCued();
    void CancelPendingTransitions();
    bool IsGraphStopped();
    void NoteProgress();
    HRESULT StopGraph();
    void DropGraph();
    bool EventsMayBeQueued();
    bool DrainEvents();
    LONGLONG PictureTime();

    // The pump's steps; see PumpEvents in MediaGraphPlayer.cpp.
    void FinishPendingTransitions();
    bool NoteSamplesSeen();
    bool RestartAfterSourceBreak();
    void RestartIfStalled();

    // Rate; see SetPlaybackRate in MediaGraphPlayer.cpp.
    bool TakeRate(float rate);
    bool HandRateToStreams(double rate);
    bool SetRendererRates(double streamRate, int* handled);
    void MuteOtherRenderers(bool mute);
    double RateInEffect();

    IGraphBuilder* pGraphBuilder_;
    // The seeking of the graph's output pins, one reference each, for
    // StopGraph (see player/GraphStop.cpp).
    std::vector<IMediaSeeking*> streamPins_;
    // The http source's status, found once per graph: the pump forwards its
    // messages at every bind.
    IHttpSourceStatus* pHttpSourceStatus_ = nullptr;
    // Its transfer's breaks taken up again (resumed, or read again from the
    // start) so far, and whether one since the last restart may have made
    // the stream late, with the renderer's late drops counted then.
    LONG lSourceBreaksSeen_ = 0;
    bool bSourceBroke_ = false;
    LONG lLateDropsAtBreak_ = 0;
    IMediaControl* pMediaControl_;
    IMediaSeeking* pMediaSeeking_;
    IMediaPosition* pMediaPosition_;
    IMediaEvent* pMediaEvent_;
    IBaseFilter* pRendererFilter_;
    ICaptureGraphBuilder2* pCaptureGraphBuilder_;
    TextureRenderer* pCTR;
    // The settings in effect; the capture device index is an index into
    // CaptureDeviceNames_.
    PlaybackSettings settings_;
    Status ePlaybackStatus_;
    Tvm_List CaptureDeviceNames_;
    bool bEventPumpDisabled_;
    PlayerOwner owner_;
    HostContext* pHostContext_;

    // Playback bookkeeping of a built graph, beyond the settings.
    bool bLiveSource_;       // a capture graph: no end, no seeking
    bool bOtherRenderers_;   // the graph renders more than the picture (sound)
    LONGLONG llSeekTarget_;  // where the last seek went, 100 ns units
    LONGLONG llRangeEnd_;    // end of the played range, -1: the media's end
    LONGLONG llGraphStop_;   // the stop position the graph was given, -1: none
    DWORD dwRunRequestedTick_;
    REFERENCE_TIME llRunDue_ = 0;  // graph clock time the cued frame is due, 0: at once
    // The range's last frame goes up: the loop is made ready while it shows.
    bool bLastFrameNoted_ = false;
    REFERENCE_TIME llLastFrameStart_ = 0;  // its media time
    REFERENCE_TIME llLastFrameDue_ = 0;    // graph clock time its duration is over
    // The picture stays a frame of before the last seek (a loop's last).
    bool bHoldingPicture_ = false;
    REFERENCE_TIME llHeldPicture_ = 0;
    // The next loop's cued first frame waits until then (graph clock), 0: none.
    REFERENCE_TIME llHoldCuedUntil_ = 0;
    // The transition the pump finishes, at most one at a time: a restart
    // waits for its pause to complete before it runs, a stop of a stopped
    // graph cues a frame and stops again once cued, a stopped graph cues its
    // frame at the next pump.
    enum class Pending { None, RunWhenCued, StopWhenCued, CueWhenBound };
    Pending ePending_ = Pending::None;
    DWORD dwProgressTick_;  // last sign of life: a sample, a start, a loop
    LONG lSamplesSeen_;
    LONG lSamplesAtRestart_;
    // Who plays the rate: the graph (it reads back a rate it was given), or,
    // where the graph does not take one, the player through the renderers'
    // upstream seeking.
    enum RateHandling { kRateUntried, kRateByGraph, kRateByStreams };
    RateHandling eRateHandling_;
    double dStreamsRate_;  // the rate the streams play at, by the player

    // When the pump looks at the graph's event queue (see EventsMayBeQueued).
    HANDLE hGraphEvents_;  // the graph's own, set while events are queued; not ours to close
    bool bEventHandleAsked_;
    bool bEventsDue_;  // a state change: look at the next pump
    DWORD dwEventsCheckedTick_;
};
