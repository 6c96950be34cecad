// Playback control, settings and the capture device list of the graph
// player. The graph builds live in MediaGraphPlayerBuild.cpp.
#include "player/MediaGraphPlayer.h"

#include <float.h>
#include <math.h>
#include <string.h>
#include <oleauto.h>

#include "host/HostContext.h"
#include "host/ShowDebugMessage.h"
#include "renderer/TextureRenderer.h"
#include "player/CaptureDevices.h"
#include "player/GraphStop.h"
#include "player/GraphWalk.h"
#include "player/http/HttpFetch.h"
#include "player/http/HttpSource.h"
#include "player/TickSource.h"
#include "dshowbase/comptr.h"
#include "dshowbase/reftime.h"

namespace {

const int kDeviceNameBufferSize = 1024;
const int kConvertedNameSize = 260;
using reftime::kUnitsPerMs;

// A restart whose pause has not completed by then runs anyway and lets the
// graph finish the transition on its own.
const DWORD kCueTimeoutMs = 1000;
// Playing, and neither a frame nor the end for this long (or the range's
// length, if longer): the stream has stalled.
const DWORD kStallMs = 2000;
// The most a loop's run is brought forward for a late-stamped first frame.
const REFERENCE_TIME kMaxStartShift = 500 * kUnitsPerMs;
// How far beyond the end of the range the stream is let run (see StopFor).
const LONGLONG kStopMargin = 1000 * kUnitsPerMs;
// The longest the pump leaves events other than the end in the queue.
const DWORD kEventSweepMs = 100;

const char kStallMessage[] = "MediaGraphPlayer: no frame for too long, playback restarted";
const char kRateInvalidMessage[] = "MediaGraphPlayer: rate refused, it must be a positive number";
const char kDeviceLostMessage[] = "MediaGraphPlayer: the capture device was removed, its stream has ended";
const char kAbandonedMessage[] = "MediaGraphPlayer: the graph did not stop; it was abandoned";
const char kRateRefusedMessage[] = "MediaGraphPlayer: rate refused by the graph, the previous rate is kept";

// Zero, negative, NaN and infinite rates mean nothing as a speed.
bool IsUsableRate(float rate) {
    return rate > 0.0f && rate <= FLT_MAX;
}

// Truncates toward zero and wraps modulo 2^32, so -1.0 becomes 0xFFFFFFFF.
// Values a 64-bit integer cannot hold (NaN, huge) would be undefined in a
// plain cast; they go to 0.
unsigned long MsFromFloat(float ms) {
    if (!(ms > -9.2e18f && ms < 9.2e18f))
        return 0;
    return static_cast<unsigned long>(static_cast<long long>(ms));
}

// Converts a device's friendly name to ANSI into out (outSize bytes, always
// terminated). A name that does not fit is cut after the last whole
// character that fits, so a double-byte character is never split.
void ConvertFriendlyName(const wchar_t* name, char* out, int outSize) {
    out[0] = '\0';
    if (!name)
        return;
    int needed = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 0 && needed <= outSize) {
        if (WideCharToMultiByte(CP_ACP, 0, name, -1, out, outSize, nullptr, nullptr) <= 0)
            out[0] = '\0';
        return;
    }
    // Every character gives at least one byte (a surrogate pair at least
    // one), which bounds where the search for the cut has to begin.
    int chars = static_cast<int>(wcslen(name));
    if (chars > 2 * (outSize - 1))
        chars = 2 * (outSize - 1);
    while (chars > 0) {
        // Never end between the halves of a surrogate pair.
        if (name[chars - 1] >= 0xD800 && name[chars - 1] <= 0xDBFF) {
            --chars;
            continue;
        }
        int bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, nullptr, 0, nullptr, nullptr);
        if (bytes > 0 && bytes < outSize) {
            bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, out, outSize - 1, nullptr, nullptr);
            out[bytes > 0 ? bytes : 0] = '\0';
            return;
        }
        --chars;
    }
}

// A device's friendly name, converted as above. False when it has none, or
// the bag answers with another type: no readable name.
bool ReadFriendlyName(IMoniker* moniker, char* out, int outSize) {
    return capturedevices::ReadText(moniker, L"FriendlyName",
                                    [&](const wchar_t* name) { ConvertFriendlyName(name, out, outSize); });
}

}  // namespace

MediaGraphPlayer::MediaGraphPlayer()
    : pGraphBuilder_(nullptr), pMediaControl_(nullptr), pMediaSeeking_(nullptr), pMediaPosition_(nullptr),
      pMediaEvent_(nullptr), pRendererFilter_(nullptr), pCaptureGraphBuilder_(nullptr), pCTR(nullptr),
      settings_(PlaybackSettings::ForPlayer()), ePlaybackStatus_(Status::Stopped), bEventPumpDisabled_(false),
      pHostContext_(nullptr), bLiveSource_(false), bOtherRenderers_(false), llSeekTarget_(0), llRangeEnd_(-1),
      llGraphStop_(-1), dwRunRequestedTick_(0), dwProgressTick_(0), lSamplesSeen_(0), lSamplesAtRestart_(0),
      eRateHandling_(kRateUntried), dStreamsRate_(1.0), hGraphEvents_(nullptr), bEventHandleAsked_(false),
      bEventsDue_(true), dwEventsCheckedTick_(0) {
    // Each player adds one initialisation on this thread and never undoes
    // it: the graphs it builds may outlive any single balanced pair.
    CoInitialize(nullptr);
    CacheCaptureDeviceList();
    bEventPumpDisabled_ = false;
}

MediaGraphPlayer::~MediaGraphPlayer() {
    ReleaseGraph();
    owner_ = nullptr;
    FreeCaptureDeviceNames();
    ReleaseAndNull(pCaptureGraphBuilder_);
}

void MediaGraphPlayer::FreeCaptureDeviceNames() {
    for (int i = 0; i < CaptureDeviceNames_.GetItemCount(); ++i)
        delete[] static_cast<char*>(CaptureDeviceNames_.GetItem(i));
    CaptureDeviceNames_.ReleaseItems();
}

void MediaGraphPlayer::ShowMessage(const char* text) {
    if (pHostContext_)
        pHostContext_->MessageSink(text);
}

void MediaGraphPlayer::SetTexturePointer(IDirect3DTexture9* texture) {
    if (!owner_)
        return;
    owner_.SetTexturePointer(texture);
    pHostContext_ = owner_.GetHostContext();
}

void MediaGraphPlayer::SetOwner(PlayerOwner owner) {
    owner_ = owner;
    if (owner_)
        pHostContext_ = owner_.GetHostContext();
}

// Every Stop of the graph goes through here (see player/GraphStop.cpp). A
// graph whose Stop did not return is abandoned: the player lets go of it at
// once, with no further call on it, and goes on without a graph.
HRESULT MediaGraphPlayer::StopGraph() {
    // The platform's splitter stops only once a read in flight has come back,
    // which our http source bounds by its network time-out.
    const DWORD giveUpMs =
        pHttpSourceStatus_ ? httpsource::kNetworkTimeoutMs + graphstop::kGiveUpMs : graphstop::kGiveUpMs;
    const HRESULT hr = graphstop::Stop(pMediaControl_, streamPins_, giveUpMs);
    if (hr == graphstop::kStopAbandoned) {
        ShowMessage(kAbandonedMessage);
        CancelPendingTransitions();
        DropGraph();
        ePlaybackStatus_ = Status::Stopped;
    }
    return hr;
}

void MediaGraphPlayer::ReleaseGraph() {
    CancelPendingTransitions();
    if (pMediaControl_)
        StopGraph();
    DropGraph();
}

// Our references to the graph go, without a call on it.
void MediaGraphPlayer::DropGraph() {
    graphstop::ReleaseStreamPins(&streamPins_);
    ReleaseAndNull(pHttpSourceStatus_);
    ReleaseAndNull(pMediaControl_);
    ReleaseAndNull(pMediaEvent_);
    hGraphEvents_ = nullptr;
    bEventHandleAsked_ = false;
    ReleaseAndNull(pMediaPosition_);
    ReleaseAndNull(pMediaSeeking_);
    // The graph manager's last reference takes its filters, the renderer
    // among them, with it.
    ReleaseAndNull(pGraphBuilder_);
    ReleaseAndNull(pRendererFilter_);
    pCTR = nullptr;
    eRateHandling_ = kRateUntried;
    dStreamsRate_ = 1.0;
}

void MediaGraphPlayer::Detach() {
    ReleaseGraph();
    owner_ = nullptr;
}

TextureRenderer* MediaGraphPlayer::GetRenderer() {
    return pCTR;
}

// Seeking. This platform's graph can hang in a later Stop once a graph with
// sound has been seeked while paused or running (its splitter's sound thread
// never ends), and it reports a clock-based position that runs ahead of the
// picture. So the player seeks only a stopped graph, hands it a stop
// position just beyond the end of the played range, so that the stream
// itself ends there and the renderer reports EC_COMPLETE, ends the range at
// its first frame beyond the end, and takes its position from the frames the
// renderer has shown.

LONGLONG MediaGraphPlayer::ClampToDuration(LONGLONG target) {
    LONGLONG duration = 0;
    // A graph that cannot tell its duration is asked for the target as it
    // is and may refuse it itself.
    // A duration of 0 is not known: nothing to clamp to.
    if (pMediaSeeking_ && SUCCEEDED(pMediaSeeking_->GetDuration(&duration)) && duration > 0 && target > duration)
        target = duration;
    return target;
}

LONGLONG MediaGraphPlayer::StartTarget() {
    return ClampToDuration(reftime::FromWholeMs(MsFromFloat(settings_.fStartPosition_)));
}

// The end of the played range, or -1 when it plays to the end of the media.
// A range that ends where it starts, or before, would end at once and loop
// without pause: it plays to the end of the media instead.
LONGLONG MediaGraphPlayer::RangeEnd(LONGLONG start) {
    LONGLONG duration = 0;
    const bool known = pMediaSeeking_ && SUCCEEDED(pMediaSeeking_->GetDuration(&duration)) && duration > 0;
    const double end = reftime::FromMsExact(settings_.fEndPosition_);
    if (!(end > static_cast<double>(start)) || end > 9.2e18 || (known && end >= static_cast<double>(duration)))
        return -1;
    return static_cast<LONGLONG>(end);
}

// The stop position handed to the graph: a margin beyond the end of the
// range, or of the media. This platform's H.264 path loses the frames still
// held for reordering when a stream stops exactly at its stop position (the
// last two of an ffmpeg clip with B-frames), so the stream is let run a
// little longer; the pump ends the range at its first frame beyond the end.
LONGLONG MediaGraphPlayer::StopFor(LONGLONG rangeEnd) {
    if (rangeEnd >= 0)
        return rangeEnd + kStopMargin;
    LONGLONG duration = 0;
    // A duration of 0 is not known (a stream that does not say, such as some
    // MPEG-2 program streams): a stop from it would end the stream before its
    // first frame. The stream then ends itself, by EC_COMPLETE.
    if (pMediaSeeking_ && SUCCEEDED(pMediaSeeking_->GetDuration(&duration)) && duration > 0)
        return duration + kStopMargin;
    return -1;
}

// The time of the frame on the texture, or where the last seek went until a
// frame from there has been shown.
LONGLONG MediaGraphPlayer::PictureTime() {
    REFERENCE_TIME shown = bHoldingPicture_ ? llHeldPicture_ : llSeekTarget_;
    if (pCTR)
        pCTR->GetShownFrameTime(&shown);
    return shown;
}

bool MediaGraphPlayer::IsGraphStopped() {
    OAFilterState state = State_Running;
    return pMediaControl_ && SUCCEEDED(pMediaControl_->GetState(0, &state)) && state == State_Stopped;
}

// The graph must be stopped. The renderer learns that the frames from here
// on are of the new position before any of them can arrive.
void MediaGraphPlayer::SeekStopped(LONGLONG target) {
    if (pCTR)
        pCTR->BeginSegment(target);
    llSeekTarget_ = target;
    bHoldingPicture_ = false;
    llRangeEnd_ = RangeEnd(target);
    LONGLONG stop = StopFor(llRangeEnd_);
    llGraphStop_ = stop;
    HRESULT hr = E_FAIL;
    if (stop >= 0)
        hr = pMediaSeeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_AbsolutePositioning);
    // A source that refuses a stop beyond its end still takes the start.
    if (FAILED(hr)) {
        llGraphStop_ = -1;
        pMediaSeeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
}

void MediaGraphPlayer::CancelPendingTransitions() {
    ePending_ = Pending::None;
    bLastFrameNoted_ = false;
    llRunDue_ = 0;
    llHoldCuedUntil_ = 0;
    bEventsDue_ = true;
}

// From here on the stream has its own time to show a sign of life, and an
// end counts only once it has rendered a sample.
void MediaGraphPlayer::NoteProgress() {
    dwProgressTick_ = ticksource::Now();
    bSourceBroke_ = false;
    lSamplesAtRestart_ = lSamplesSeen_ = pCTR ? pCTR->GetSamplesRendered() : 0;
}

// Stop, seek, and run again (or stay stopped), as a loop or a seek of a
// playing graph does.
void MediaGraphPlayer::RestartAt(LONGLONG target, Then then, REFERENCE_TIME runDue) {
    CancelPendingTransitions();
    llRunDue_ = runDue;
    StopGraph();
    if (!pMediaControl_)
        return;  // abandoned
    SeekStopped(target);
    NoteProgress();
    if (then == Then::RunDroppingWaiting && pCTR)
        pCTR->DropStaleFrame();
    if (then != Then::StayStopped)
        RunWhenCued();
    else if (pCTR)
        // A graph left paused or stopped shows the frame it cues; an older
        // one waiting in the frame buffer would keep it out.
        pCTR->DropStaleFrame();
}

// The graph manager's own Run starts the filters a fixed delay after "now"
// (200 ms here), which a loop would show as its first frame held that long.
// Instead the graph pauses, which brings the first frame of the new position
// to the renderer, and once our renderer has it the graph runs with that
// frame due at once. The pump checks for the pause to complete, so the
// host's thread never waits for it.
HRESULT MediaGraphPlayer::RunWhenCued() {
    if (FAILED(pMediaControl_->Pause()))
        return pMediaControl_->Run();
    ePending_ = Pending::RunWhenCued;
    dwRunRequestedTick_ = ticksource::Now();
    TryRunCued();
    return S_OK;
}

// Only our renderer's pause is waited for, not the graph's. A sound
// renderer completes its pause with its first sample, and in an interleaved
// file that sample can sit behind video frames the splitter cannot hand on
// while the cued frame holds the video stream: the pause then never
// completes (this platform's sound renderer since Wine 10, whose graph
// manager also starts a Run only once every filter has paused). Running
// frees the video stream, and the sound's data follows.
bool MediaGraphPlayer::IsPictureCued() {
    FILTER_STATE state = State_Paused;
    HRESULT hr = E_FAIL;
    if (pCTR) {
        hr = pCTR->GetState(0, &state);
    } else {
        OAFilterState graphState = State_Paused;
        hr = pMediaControl_->GetState(0, &graphState);
    }
    return hr == S_OK || hr == VFW_S_CANT_CUE;
}

void MediaGraphPlayer::TryRunCued() {
    const bool cued = IsPictureCued();
    // A frame from before the restart still waits for the host (the last of
    // a loop, say): it goes to the texture first, at this bind, so that the
    // new position's first frame finds the frame buffer free when it runs.
    const bool stale = pCTR && pCTR->IsWaitingFrameStale();
    if ((!cued || stale) && ticksource::Now() - dwRunRequestedTick_ < kCueTimeoutMs)
        return;
    ePending_ = Pending::None;

    if (!cued || !RunCuedFrameNow())
        pMediaControl_->Run();
    llRunDue_ = 0;
    dwProgressTick_ = ticksource::Now();
}

bool MediaGraphPlayer::GraphClockTime(REFERENCE_TIME* now) {
    ComPtr<IMediaFilter> filter;
    if (!pMediaControl_ || FAILED(pMediaControl_->QueryInterface(IID_IMediaFilter, filter.PutVoid())) || !filter)
        return false;
    ComPtr<IReferenceClock> clock;
    return SUCCEEDED(filter->GetSyncSource(clock.Put())) && clock && SUCCEEDED(clock->GetTime(now));
}

// Runs the graph with the cued frame due at once, on the graph's clock.
// False when there is no clock to tell the time or the run failed.
bool MediaGraphPlayer::RunCuedFrameNow() {
    ComPtr<IMediaFilter> filter;
    if (FAILED(pMediaControl_->QueryInterface(IID_IMediaFilter, filter.PutVoid())) || !filter)
        return false;
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME now = 0;
    if (FAILED(filter->GetSyncSource(clock.Put())) || !clock || FAILED(clock->GetTime(&now)))
        return false;
    // A loop made ready early keeps the last frame up for its whole time.
    if (llRunDue_ > now)
        now = llRunDue_;
    // A decoder that stamps its frames late by its reordering delay would
    // hold the cued frame that much longer; without another renderer to
    // keep in step with, the run starts early by that delay.
    REFERENCE_TIME first = 0;
    if (!bOtherRenderers_ && pCTR && pCTR->GetFirstStreamTime(&first) && first > 0 && first < kMaxStartShift)
        now -= first;
    return SUCCEEDED(filter->Run(now));
}

// A stopped graph shows nothing of where it stands: it pauses so that the
// frame at its position reaches the renderer, and the pump stops it again
// once cued. The graph's StopWhenReady does the same from a thread of its
// own, which stops the graph even after a later Run.
HRESULT MediaGraphPlayer::CueStopped() {
    if (pCTR)
        pCTR->DropStaleFrame();
    if (FAILED(pMediaControl_->Pause()))
        return E_FAIL;
    ePending_ = Pending::StopWhenCued;
    dwRunRequestedTick_ = ticksource::Now();
    TryStopCued();
    return S_OK;
}

void MediaGraphPlayer::TryStopCued() {
    if (!IsPictureCued() && ticksource::Now() - dwRunRequestedTick_ < kCueTimeoutMs)
        return;
    ePending_ = Pending::None;
    StopGraph();
}

void MediaGraphPlayer::SeekToPosition(unsigned long ms) {
    if (!pMediaSeeking_)
        return;
    // A live source has no positions.
    if (bLiveSource_)
        return;
    const LONGLONG target = ClampToDuration(reftime::FromWholeMs(ms));
    if (!pMediaControl_) {
        SeekStopped(target);
        return;
    }
    const bool playing = ePlaybackStatus_ == Status::Playing;
    const bool paused = ePlaybackStatus_ == Status::Paused;
    RestartAt(target, playing ? Then::Run : Then::StayStopped);
    // A paused graph shows the frame at its new position; a stopped one
    // cues it at the next bind, once however many seeks came before.
    if (paused)
        pMediaControl_->Pause();
    else if (!playing)
        ePending_ = Pending::CueWhenBound;
}

// Puts a freshly built graph where a player of the same source stood: at
// the picture's position, playing, paused or stopped. A stopped graph still
// shows the frame there from the next bind on; a live source only takes the
// status.
HRESULT MediaGraphPlayer::ResumeAt(float ms, Status status) {
    if (!pMediaControl_)
        return E_FAIL;
    CancelPendingTransitions();
    if (bLiveSource_ || !pMediaSeeking_) {
        HRESULT hr = S_OK;
        if (status == Status::Playing)
            hr = pMediaControl_->Run();
        else if (status == Status::Paused)
            hr = pMediaControl_->Pause();
        if (FAILED(hr))
            return E_FAIL;
        ePlaybackStatus_ = status;
        NoteProgress();
        return S_OK;
    }
    const unsigned long whole = ms > 0.0f ? MsFromFloat(ms) : 0;
    const LONGLONG target = ClampToDuration(reftime::FromWholeMs(whole));
    const bool playing = status == Status::Playing;
    RestartAt(target, playing ? Then::Run : Then::StayStopped);
    if (playing) {
        if (settings_.fPlaybackRate_ != 1.0f)
            TakeRate(settings_.fPlaybackRate_);
    } else if (status == Status::Paused) {
        if (FAILED(pMediaControl_->Pause()))
            return E_FAIL;
    } else {
        status = Status::Stopped;
        ePending_ = Pending::CueWhenBound;
    }
    ePlaybackStatus_ = status;
    return S_OK;
}

HRESULT MediaGraphPlayer::StartPlayback() {
    if (!pMediaControl_)
        return E_FAIL;
    CancelPendingTransitions();
    // Every start, even after a pause, begins at the start position.
    const bool seekable = !bLiveSource_ && pMediaSeeking_;
    if (seekable) {
        // A graph just built, or already stopped, has nothing to stop; a stop
        // goes through threads of its own (see StopGraph), which cost a first
        // load a few milliseconds.
        if (!IsGraphStopped())
            StopGraph();
        if (!pMediaControl_)
            return E_FAIL;  // abandoned
        SeekStopped(StartTarget());
    }
    // The graph manager's Run waits for every renderer's pause, which a
    // sound renderer may never complete (see IsPictureCued): a graph with
    // sound runs as a restart does, once the picture is cued.
    if (seekable && bOtherRenderers_) {
        if (FAILED(RunWhenCued()))
            return E_FAIL;
    } else if (FAILED(pMediaControl_->Run())) {
        return E_FAIL;
    }
    // A graph falls back to normal speed when it runs again.
    if (settings_.fPlaybackRate_ != 1.0f)
        TakeRate(settings_.fPlaybackRate_);
    ePlaybackStatus_ = Status::Playing;
    NoteProgress();
    return S_OK;
}

HRESULT MediaGraphPlayer::StopPlayback() {
    if (!pMediaControl_)
        return E_FAIL;
    CancelPendingTransitions();
    if (!bLiveSource_ && IsGraphStopped()) {
        if (FAILED(CueStopped()))
            return E_FAIL;
    } else if (FAILED(StopGraph())) {
        return E_FAIL;
    }
    ePlaybackStatus_ = Status::Stopped;
    return S_OK;
}

HRESULT MediaGraphPlayer::PausePlayback() {
    if (!pMediaControl_)
        return E_FAIL;
    CancelPendingTransitions();
    if (FAILED(pMediaControl_->Pause()))
        return E_FAIL;
    ePlaybackStatus_ = Status::Paused;
    return S_OK;
}

// Rate. This platform's graph answers put_Rate with success but hands the
// rate to no filter, and reads 1.0 back. A graph that does not read back the
// rate it was given has its streams told by the player, through the
// renderers' upstream seeking. The platform's parser stretches its sample
// times by the rate it is given (and announces that rate with its segment),
// so it is handed the inverse, and the renderer is told the true rate that
// turns its stamps into media time. A graph that takes the rate is left to
// play it.
void MediaGraphPlayer::SetPlaybackRate(float rate) {
    if (!IsUsableRate(rate)) {
        ShowMessage(kRateInvalidMessage);
        return;
    }
    if (!TakeRate(rate))
        ShowMessage(kRateRefusedMessage);
}

// False when the rate was refused; the rate in effect then stays.
bool MediaGraphPlayer::TakeRate(float rate) {
    if (!pMediaPosition_) {
        settings_.fPlaybackRate_ = rate;
        return true;
    }
    const HRESULT hr = pMediaPosition_->put_Rate(static_cast<double>(rate));
    // A live source plays as it comes.
    if (bLiveSource_) {
        settings_.fPlaybackRate_ = rate;
        return true;
    }
    if (eRateHandling_ == kRateUntried && rate != 1.0f && SUCCEEDED(hr)) {
        double readBack = 0.0;
        const bool taken = SUCCEEDED(pMediaPosition_->get_Rate(&readBack)) &&
                           fabs(readBack - static_cast<double>(rate)) <= 1e-6 * static_cast<double>(rate);
        eRateHandling_ = taken ? kRateByGraph : kRateByStreams;
    }
    if (eRateHandling_ == kRateByStreams) {
        if (!HandRateToStreams(static_cast<double>(rate))) {
            settings_.fPlaybackRate_ = static_cast<float>(dStreamsRate_);
            return false;
        }
        settings_.fPlaybackRate_ = rate;
        return true;
    }
    if (FAILED(hr)) {
        double current = 0.0;
        if (SUCCEEDED(pMediaPosition_->get_Rate(&current)) && current > 0.0)
            settings_.fPlaybackRate_ = static_cast<float>(current);
        return false;
    }
    settings_.fPlaybackRate_ = rate;
    return true;
}

// The streams take a new rate on a stopped graph, as they take a seek, and
// the graph goes back to what it was doing from the picture's position.
bool MediaGraphPlayer::HandRateToStreams(double rate) {
    if (rate == dStreamsRate_)
        return true;
    if (!pMediaControl_ || !pGraphBuilder_)
        return false;
    const bool playing = ePlaybackStatus_ == Status::Playing;
    const bool paused = ePlaybackStatus_ == Status::Paused;
    const bool cueing = ePending_ == Pending::StopWhenCued || ePending_ == Pending::CueWhenBound;
    const REFERENCE_TIME from = PictureTime();

    CancelPendingTransitions();
    StopGraph();
    if (!pMediaControl_)
        return false;  // abandoned
    int handled = 0;
    const bool taken = SetRendererRates(1.0 / rate, &handled);
    if (taken) {
        dStreamsRate_ = rate;
        if (pCTR)
            pCTR->SetMediaRate(rate);
        MuteOtherRenderers(rate != 1.0);
    } else if (handled > 0) {
        SetRendererRates(1.0 / dStreamsRate_, &handled);
    }

    if (playing || paused) {
        RestartAt(from, playing ? Then::Run : Then::StayStopped);
        if (paused)
            pMediaControl_->Pause();
    } else if (cueing) {
        ePending_ = Pending::CueWhenBound;
    }
    return taken;
}

// Every renderer's seeking reaches the stream that feeds it, so the picture
// and the sound get the rate alike; a stream left at another rate would keep
// its own pace, and the graph's end would wait for it. A renderer that no
// stream feeds (a sound renderer left standing in a graph without sound) has
// nothing to pass the rate to, and refuses it. True when every one that a
// stream feeds took it.
bool MediaGraphPlayer::SetRendererRates(double streamRate, int* handled) {
    *handled = 0;
    bool all = true;
    const bool walked = graphwalk::ForEachFilter(pGraphBuilder_, [&](IBaseFilter* filter) {
        ComPtr<IMediaSeeking> seeking;
        if ((filter == pRendererFilter_ || graphwalk::IsRenderer(filter)) && graphwalk::HasConnectedInput(filter) &&
            SUCCEEDED(filter->QueryInterface(IID_IMediaSeeking, seeking.PutVoid())) && seeking) {
            if (SUCCEEDED(seeking->SetRate(streamRate)))
                ++*handled;
            else
                all = false;
        }
        return true;
    });
    return walked && all && *handled > 0;
}

// This platform's sound renderer keeps a stream at another rate in time by
// skipping or padding its samples, at their own pitch: what it plays is
// chopped. The sound is silent at any rate but 1.0.
void MediaGraphPlayer::MuteOtherRenderers(bool mute) {
    graphwalk::ForEachFilter(pGraphBuilder_, [&](IBaseFilter* filter) {
        ComPtr<IBasicAudio> audio;
        if (filter != pRendererFilter_ && SUCCEEDED(filter->QueryInterface(IID_IBasicAudio, audio.PutVoid())) && audio)
            audio->put_Volume(mute ? -10000 : 0);
        return true;
    });
}

// The rate the picture moves at, media time per wall-clock time.
double MediaGraphPlayer::RateInEffect() {
    if (eRateHandling_ == kRateByStreams)
        return dStreamsRate_;
    return IsUsableRate(settings_.fPlaybackRate_) ? static_cast<double>(settings_.fPlaybackRate_) : 1.0;
}

float MediaGraphPlayer::GetPlaybackRate() {
    if (!pMediaPosition_)
        return 1.0f;
    if (eRateHandling_ == kRateByStreams && !bLiveSource_)
        return static_cast<float>(dStreamsRate_);
    double rate = 0.0;
    // A graph that cannot report its rate is taken to run at the last one set.
    if (FAILED(pMediaPosition_->get_Rate(&rate)))
        return settings_.fPlaybackRate_;
    return static_cast<float>(rate);
}

float MediaGraphPlayer::GetDuration() {
    if (!pMediaSeeking_)
        return 0.0f;
    LONGLONG duration = 0;
    if (FAILED(pMediaSeeking_->GetDuration(&duration)))
        return 0.0f;
    return reftime::ToMs(duration);
}

// The position of the picture: the time of the frame on the texture, or
// where the last seek went until a frame from there has been shown.
float MediaGraphPlayer::GetCurrentPosition() {
    if (!pMediaSeeking_)
        return 0.0f;
    if (!bLiveSource_)
        return reftime::ToMs(PictureTime());
    LONGLONG current = 0;
    LONGLONG stop = 0;
    if (FAILED(pMediaSeeking_->GetPositions(&current, &stop)))
        return 0.0f;
    return reftime::ToMs(current);
}

void MediaGraphPlayer::SetStartPosition(float ms, bool clamp) {
    settings_.fStartPosition_ = ms;
    if (clamp && ms > settings_.fEndPosition_)
        settings_.fStartPosition_ = settings_.fEndPosition_;
}

void MediaGraphPlayer::SetEndPosition(float ms, bool clamp) {
    settings_.fEndPosition_ = ms;
    if (clamp) {
        float duration = GetDuration();
        if (duration < ms)
            settings_.fEndPosition_ = duration;
    }
    if (!pMediaSeeking_ || bLiveSource_)
        return;
    // An end moved earlier is caught by the pump. A range that now ends
    // later than the stream was told to stop would end early: playing goes
    // on from the picture with the new stop.
    llRangeEnd_ = RangeEnd(llSeekTarget_);
    if (pMediaControl_ && ePlaybackStatus_ == Status::Playing && llGraphStop_ >= 0 &&
        StopFor(llRangeEnd_) > llGraphStop_)
        RestartAt(PictureTime(), Then::Run);
}

// In the order the channel has always handed them over. Sound and the
// capture device were given before the build, which reads them; they come
// again here unchanged.
void MediaGraphPlayer::TakeSettings(const PlaybackSettings& settings) {
    SetPlaybackRate(settings.fPlaybackRate_);
    settings_.bPlayLoad_ = settings.bPlayLoad_;
    settings_.bLoopingEnabled_ = settings.bLoopingEnabled_;
    if (settings.fStartPosition_ != PlaybackSettings::kNotSet)
        SetStartPosition(settings.fStartPosition_, kAsGiven);
    if (settings.fEndPosition_ != PlaybackSettings::kNotSet)
        SetEndPosition(settings.fEndPosition_, kAsGiven);
    settings_.bNoSound_ = settings.bNoSound_;
    settings_.ulCaptureDeviceIndex_ = settings.ulCaptureDeviceIndex_;
}

bool MediaGraphPlayer::GetIsPlaying() {
    return ePlaybackStatus_ == Status::Playing;
}

bool MediaGraphPlayer::GetIsStopped() {
    return ePlaybackStatus_ == Status::Stopped;
}

bool MediaGraphPlayer::GetIsPaused() {
    return ePlaybackStatus_ == Status::Paused;
}

// A frame beyond the range is let go, and the stream may bring the next one
// before the graph stops; it is beyond the end as well and must not reach
// the texture.
void MediaGraphPlayer::OnEndReached(EndSeen seen) {
    const bool pastEnd = seen == EndSeen::FramePastEnd;
    if (settings_.bLoopingEnabled_) {
        RestartAt(StartTarget(), pastEnd ? Then::RunDroppingWaiting : Then::Run);
    } else {
        StopPlayback();
        if (pastEnd && pCTR)
            pCTR->SetFrameReady(false);
    }
}

// Asking this platform's graph for an event costs a call into the server
// (about 20 us) even when none is queued, as does a wait on its event handle,
// and the host binds every channel every frame. So the queue is looked at
// only when something may be in it that the pump acts on: at the first pump
// after a state change (an end of the old position is let go there, as
// before), while the renderer has reported the end of its stream (the graph
// queues EC_COMPLETE once every renderer has), and every kEventSweepMs for
// the rest. A graph without an event handle is asked at every pump.
bool MediaGraphPlayer::EventsMayBeQueued() {
    if (!bEventHandleAsked_) {
        bEventHandleAsked_ = true;
        OAEVENT handle = 0;
        if (SUCCEEDED(pMediaEvent_->GetEventHandle(&handle)))
            hGraphEvents_ = reinterpret_cast<HANDLE>(handle);
    }
    if (!hGraphEvents_)
        return true;
    const DWORD now = ticksource::Now();
    const bool endReported =
        ePlaybackStatus_ == Status::Playing && !bLiveSource_ && pCTR && pCTR->IsEndOfStreamDelivered();
    if (!bEventsDue_ && !endReported && now - dwEventsCheckedTick_ < kEventSweepMs)
        return false;
    bEventsDue_ = false;
    dwEventsCheckedTick_ = now;
    // A manual-reset event, set from the first queued event until a GetEvent
    // finds the queue empty.
    return WaitForSingleObject(hGraphEvents_, 0) == WAIT_OBJECT_0;
}

// Takes every queued event, in order; true if one of them was the end.
bool MediaGraphPlayer::DrainEvents() {
    bool ended = false;
    for (;;) {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (FAILED(pMediaEvent_->GetEvent(&code, &param1, &param2, 0)))
            break;
        pMediaEvent_->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE)
            ended = true;
        // A capture device pulled out sends nothing more: its stream ends
        // here, and a reload finds it again once it is back.
        if (code == EC_DEVICE_LOST && param2 == 0 && bLiveSource_ && pMediaControl_) {
            ShowMessage(kDeviceLostMessage);
            StopPlayback();
            break;
        }
    }
    return ended;
}

void MediaGraphPlayer::PumpEvents() {
    if (bEventPumpDisabled_)
        return;
    if (!pMediaSeeking_ || !pMediaEvent_)
        return;
    ForwardHttpSourceMessages(pHttpSourceStatus_, pHostContext_);
    FinishPendingTransitions();
    if (settings_.fPlaybackRate_ != 1.0f)
        TakeRate(settings_.fPlaybackRate_);

    bool ended = EventsMayBeQueued() && DrainEvents();

    // A live source has no end; only a playing graph loops or stops.
    if (bLiveSource_ || !pMediaControl_ || ePlaybackStatus_ != Status::Playing)
        return;
    if (!NoteSamplesSeen())
        ended = false;
    // The graph queues its end once our renderer has delivered the end of
    // its stream. Without that, the end read here was queued before the last
    // restart (a seek just as the old position ended) and is the old one's.
    if (pCTR && !pCTR->IsEndOfStreamDelivered())
        ended = false;
    // Before the end: after a break the rest of the stream may all have been
    // let go as late, and its end come at once.
    if (RestartAfterSourceBreak())
        return;
    if (ended) {
        OnEndReached(EndSeen::ByEvent);
        return;
    }
    if (LoopFromLastFrame())
        return;
    if (!TakeWaitingFrame())
        return;
    if (ePending_ != Pending::RunWhenCued)
        RestartIfStalled();
}

// A restart waiting for its pause, a stopped graph to cue, a cued graph to
// stop again.
void MediaGraphPlayer::FinishPendingTransitions() {
    if (pMediaControl_ && ePending_ == Pending::RunWhenCued)
        TryRunCued();
    if (pMediaControl_ && ePending_ == Pending::CueWhenBound) {
        ePending_ = Pending::None;
        CueStopped();
    }
    if (pMediaControl_ && ePending_ == Pending::StopWhenCued)
        TryStopCued();
}

// A new rendered sample is a sign of life. False while no sample of the
// position since the last restart was rendered: an end then is the old
// position's, come in while the graph stopped.
bool MediaGraphPlayer::NoteSamplesSeen() {
    if (!pCTR)
        return true;
    const LONG samples = pCTR->GetSamplesRendered();
    if (samples != lSamplesSeen_) {
        lSamplesSeen_ = samples;
        dwProgressTick_ = pCTR->GetLastSampleTick();
    }
    return samples != lSamplesAtRestart_;
}

// Our http source held the stream up while it took a broken transfer up
// again, and the clock ran on: everything after the break comes late by the
// wait, and the renderer lets go of what is too late to show (up to the
// whole rest of a short clip). Once it has let go of one, playing goes on
// from the picture instead, as after a longer stall (RestartIfStalled). The
// restart waits until then, when the bytes are flowing again, because a
// Stop waits for the splitter's read in flight. True when it restarted.
bool MediaGraphPlayer::RestartAfterSourceBreak() {
    if (!pHttpSourceStatus_ || !pCTR)
        return false;
    httpsource::HttpFetch::Counters counters = {};
    if (SUCCEEDED(pHttpSourceStatus_->GetCounters(&counters)) &&
        counters.resumes + counters.restarts != lSourceBreaksSeen_) {
        lSourceBreaksSeen_ = counters.resumes + counters.restarts;
        // A frame let go before the break was late for reasons of its own.
        if (!bSourceBroke_)
            lLateDropsAtBreak_ = pCTR->GetLateDropsSinceCreation();
        bSourceBroke_ = true;
    }
    if (!bSourceBroke_ || pCTR->GetLateDropsSinceCreation() == lLateDropsAtBreak_)
        return false;
    RestartAt(PictureTime(), Then::Run);
    return true;
}

// Playing, and neither a frame nor the end for kStallMs, or the range's
// length in wall-clock time at the rate it plays if longer: playing goes on
// from the picture.
void MediaGraphPlayer::RestartIfStalled() {
    DWORD limit = kStallMs;
    const double rangeMs = reftime::ToMsExact(llGraphStop_ - kStopMargin - llSeekTarget_) / RateInEffect();
    if (llGraphStop_ >= 0 && rangeMs > limit && rangeMs < 86400000.0)
        limit = static_cast<DWORD>(rangeMs);
    if (ticksource::Now() - dwProgressTick_ > limit) {
        ShowMessage(kStallMessage);
        RestartAt(PictureTime(), Then::Run);
    }
}

// The stream runs on past the end of the played range (see StopFor): its
// first frame beyond the end is not shown, and the range starts again, or
// playing stops. The channel asks just before it uploads a waiting frame,
// since one may arrive after the pump has looked. False when the waiting
// frame was let go.
bool MediaGraphPlayer::TakeWaitingFrame() {
    if (bEventPumpDisabled_ || bLiveSource_ || !pCTR || !pMediaControl_ || ePlaybackStatus_ != Status::Playing)
        return true;
    if (HoldsCuedFrame())
        return false;
    REFERENCE_TIME waiting = 0;
    if (!pCTR->GetWaitingFrameTime(&waiting))
        return true;
    if (llRangeEnd_ < 0 || waiting < llRangeEnd_) {
        NoteIfLastFrame(waiting);
        return true;
    }
    pCTR->SetFrameReady(false);
    OnEndReached(EndSeen::FramePastEnd);
    return false;
}

// A loop without a seam. The waiting frame, about to go up, is the range's
// last when it ends at or beyond the range's end (or the media's): its time
// on the clock is noted, and once it is on the texture the graph goes to the
// start and cues the first frame while it shows. That frame is due when the
// last one's duration is over, instead of one restart after the renderer's
// end of stream.
void MediaGraphPlayer::NoteIfLastFrame(REFERENCE_TIME start) {
    if (!settings_.bLoopingEnabled_ || ePending_ == Pending::RunWhenCued ||
        (bLastFrameNoted_ && start == llLastFrameStart_))
        return;
    REFERENCE_TIME end = 0;
    REFERENCE_TIME copied = 0;
    REFERENCE_TIME over = 0;
    if (!pCTR->GetWaitingFrameEnd(&end, &copied, &over))
        return;
    REFERENCE_TIME rangeEnd = llRangeEnd_;
    if (rangeEnd < 0 && (FAILED(pMediaSeeking_->GetDuration(&rangeEnd)) || rangeEnd <= 0))
        return;
    // The stamps may round the end a little short.
    if (end + kUnitsPerMs < rangeEnd || !copied || !over)
        return;
    // Its time is over when the stream says, so that a busy host or decoder
    // does not stretch the loop, but it is up for half its time at least.
    const REFERENCE_TIME shortest =
        copied + static_cast<REFERENCE_TIME>(static_cast<double>(end - start) / RateInEffect() / 2);
    bLastFrameNoted_ = true;
    llLastFrameStart_ = start;
    llLastFrameDue_ = over > shortest ? over : shortest;
}

// The range's last frame is made ready for at once, not at the next bind.
void MediaGraphPlayer::OnFrameShown() {
    if (!bEventPumpDisabled_ && pMediaControl_ && ePlaybackStatus_ == Status::Playing)
        LoopFromLastFrame();
}

// The noted last frame is on the texture: playing goes on from the start,
// the position staying that frame's until the next one is up.
bool MediaGraphPlayer::LoopFromLastFrame() {
    REFERENCE_TIME shown = 0;
    if (!bLastFrameNoted_ || !pCTR || !pCTR->GetShownFrameTime(&shown) || shown != llLastFrameStart_)
        return false;
    RestartAt(StartTarget(), Then::RunDroppingWaiting, llLastFrameDue_);
    bHoldingPicture_ = true;
    llHeldPicture_ = shown;
    llHoldCuedUntil_ = llLastFrameDue_;
    return true;
}

// The first frame of a loop made ready early reaches the frame buffer when
// it is cued, before its time: it stays there until the last frame's time is
// over. Its run at that time finds it waiting and passes over it.
bool MediaGraphPlayer::HoldsCuedFrame() {
    if (!llHoldCuedUntil_)
        return false;
    REFERENCE_TIME now = 0;
    if (GraphClockTime(&now) && now < llHoldCuedUntil_)
        return true;
    llHoldCuedUntil_ = 0;
    return false;
}

HRESULT MediaGraphPlayer::CacheCaptureDeviceList() {
    FreeCaptureDeviceNames();
    return capturedevices::ForEach([&](long, IMoniker* moniker) {
        char converted[kConvertedNameSize];
        if (ReadFriendlyName(moniker, converted, kConvertedNameSize)) {
            char* buffer = new char[kDeviceNameBufferSize];
            memcpy(buffer, converted, strlen(converted) + 1);
            CaptureDeviceNames_.AddItem(buffer);
        }
        return true;
    });
}

int MediaGraphPlayer::GetCaptureDevicesCount() {
    return CaptureDeviceNames_.GetItemCount();
}

char* MediaGraphPlayer::GetCaptureDeviceName(int index) {
    if (index < 0 || index >= CaptureDeviceNames_.GetItemCount())
        return nullptr;
    return static_cast<char*>(CaptureDeviceNames_.GetItem(index));
}
