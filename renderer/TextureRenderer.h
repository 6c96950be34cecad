// DirectShow renderer that accepts 24-bit RGB video, keeps the newest frame
// in a top-down frame buffer and converts it into a texture the host made.
// It holds no Direct3D object: every device and texture call is the host
// thread's.
#pragma once
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <atomic>
#include "dshowbase/renderer.h"

// {71771540-2017-11CF-AE26-0020AFD79767}
extern const GUID CLSID_TextureRenderer;

class TextureRenderer : public CBaseVideoRenderer {
public:
    TextureRenderer(LPUNKNOWN owner, HRESULT* result);
    ~TextureRenderer() override;

    // Base class hooks.
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    void OnReceiveFirstSample(IMediaSample* sample) override;
    HRESULT Inactive() override;
    void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Host side.
    // The clockwise turn (0, 90, 180, 270) that puts the source's picture
    // the right way up, applied as each sample is copied in:
    // for 90 and 270 the frame size (GetVideoWidth, GetVideoHeight) is the
    // turned one, and GetPixel reads the turned picture. Set before the pin
    // connects.
    void SetTurn(int degrees) { iTurn_ = degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0; }
    int GetTurn() const { return iTurn_; }
    bool IsFrameReady();
    void SetFrameReady(bool ready);
    // Converts the waiting frame into level 0 of the host's staging texture
    // (A8R8G8B8 or A1R5G5B5; other formats are locked and left alone), as
    // far as both reach. Host thread, flag set.
    HRESULT UploadFrame(IDirect3DTexture9* staging);
    // The same for the frame the buffer holds while the flag is clear, the
    // one last taken, for a texture the host has just made anew. S_FALSE
    // when the streaming thread wrote the buffer meanwhile: what the texture
    // got may be torn, and that new frame comes with the flag.
    HRESULT UploadHeldFrame(IDirect3DTexture9* staging);
    D3DXVECTOR3 GetPixel(int x, int y);
    // Held by the host around its use of the frame buffer and the sizes, so
    // a format change on the streaming thread cannot meet it. UploadFrame
    // and GetPixel take it themselves as well (it is recursive).
    CCritSec* GetFrameLock();

    // Timing, for the player. Media times are positions in the source, in
    // 100 ns units: the segment's start plus the sample's stream time.
    //
    // The player calls BeginSegment while the graph is stopped, before each
    // run from a new position. Frames copied from then on belong to the new
    // segment; a frame of an earlier one may still wait in the frame buffer
    // or be on the texture.
    void BeginSegment(REFERENCE_TIME mediaStart);
    // The rate that turns the stream's sample times into media time, for a
    // supplier whose segment does not say it (0: the segment's own rate).
    // Kept across segments.
    void SetMediaRate(double rate);
    // The frame that waits in the frame buffer, if one does and it is of the
    // current segment and carries a time. Host thread, flag set.
    bool GetWaitingFrameTime(REFERENCE_TIME* mediaStart) const;
    // Its end, where the sample told one; on the graph clock, when it was
    // copied and when its time is over (0 without a clock).
    bool GetWaitingFrameEnd(REFERENCE_TIME* mediaEnd, REFERENCE_TIME* copiedAt, REFERENCE_TIME* overAt) const;
    // Whether the frame waiting in the frame buffer is of an earlier segment
    // (it came before the last BeginSegment), and letting it go.
    bool IsWaitingFrameStale() const;
    void DropStaleFrame();
    // The frame last uploaded, if it is of the current segment.
    bool GetShownFrameTime(REFERENCE_TIME* mediaStart) const;
    // The stream time of the segment's first sample, once one has come.
    bool GetFirstStreamTime(REFERENCE_TIME* streamTime);
    // Samples that reached their render time (copied or not, counted when
    // done with), and the tick count of the last one: the stream's sign of
    // life.
    LONG GetSamplesRendered() const { return lSamplesRendered_.load(std::memory_order_acquire); }
    // Of those, the ones that found a frame still waiting for the host and
    // were let go.
    LONG GetSamplesPassedOver() const { return lSamplesPassedOver_.load(std::memory_order_acquire); }
    DWORD GetLastSampleTick() const { return dwLastSampleTick_.load(std::memory_order_acquire); }

    LONG GetVideoWidth() const { return lVideoWidth_; }
    LONG GetVideoHeight() const { return lVideoHeight_; }
    LONG GetVideoPitch() const { return lVideoPitch_; }
    // Frame buffer, gap-free rows with the top row first, GetVideoWidth
    // pixels each: BGR, or BGRA (alpha 255) when a turn is set; null before
    // a format is set. Read it only while the frame-ready flag is set.
    const BYTE* GetFrameBuffer() const { return pFrameBuffer_; }

private:
    HRESULT ConvertInto(IDirect3DTexture9* staging);

    LONG lVideoWidth_;
    LONG lVideoHeight_;
    LONG lVideoPitch_;
    BYTE* pFrameBuffer_;
    std::atomic<bool> bFrameReady_;

    bool bTopDown_;          // samples store the top row first
    int iTurn_ = 0;          // see SetTurn
    int iFrameTurn_ = 0;     // the turn the current format was set with
    LONG lSampleWidth_ = 0;  // the samples' picture size, before the turn
    LONG lSampleHeight_ = 0;
    // Odd while the streaming thread writes the frame buffer, so a pixel read
    // can tell a finished frame from one in the making.
    std::atomic<unsigned> uWriteCount_;
    CCritSec frameLock_;

    // Segment bookkeeping: BeginSegment (host, graph stopped) and
    // OnNewSegment (streaming thread) write it, DoRenderSample reads it.
    CCritSec segmentLock_;
    REFERENCE_TIME llSegmentStart_;
    double dSegmentRate_;
    double dMediaRate_;            // set by the player; 0: dSegmentRate_
    REFERENCE_TIME llSeekOrigin_;  // the position BeginSegment was given
    REFERENCE_TIME llStampDelay_;  // taken off every stamp of the segment
    bool bAwaitingFirstStamp_;
    REFERENCE_TIME llFirstStreamTime_;
    bool bFirstStreamTimeKnown_;
    std::atomic<unsigned> uSegment_;
    // The frame in the frame buffer: written before the flag is set, read
    // by the host while it is set.
    REFERENCE_TIME llBufferFrameTime_;
    REFERENCE_TIME llBufferFrameEnd_;
    REFERENCE_TIME llBufferFrameCopied_;
    REFERENCE_TIME llBufferFrameOver_;
    unsigned uBufferFrameSegment_;
    bool bBufferFrameTimed_;
    bool bBufferFrameEnds_;
    // The frame last uploaded, host thread only.
    REFERENCE_TIME llShownFrameTime_;
    unsigned uShownFrameSegment_;
    bool bShownFrameTimed_;
    std::atomic<LONG> lSamplesRendered_;
    std::atomic<LONG> lSamplesPassedOver_;
    std::atomic<DWORD> dwLastSampleTick_;
    // The still frame a pause copied, which the base renderer renders again
    // once the graph runs; the sample is known by its address alone (no
    // reference), its times if it has any (a live source without a graph
    // clock stamps none) and its segment. Forgotten at a stop. Streaming
    // thread, or a state change holding the filter lock.
    IMediaSample* pStillSample_ = nullptr;
    bool bStillTimed_ = false;
    REFERENCE_TIME llStillStart_ = 0;
    REFERENCE_TIME llStillEnd_ = 0;
    unsigned uStillSegment_ = 0;
};
