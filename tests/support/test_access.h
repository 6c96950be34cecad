// The one way tests and benchmarks reach into a player and a channel: the
// friend classes both name, with every member a test reads or puts a
// double in. Header only, so a program that reaches the player through the
// plug-in (whose player code is not exported) reads the same members.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>

#include "host/HostContext.h"
#include "player/MediaGraphPlayer.h"
#include "plugin/ChannelState.h"
#include "plugin/Qor_DX8_MediaTexture.h"
#include "renderer/TextureRenderer.h"

class MediaGraphPlayerTestAccess {
public:
    // Reading.
    static IGraphBuilder* Graph(const MediaGraphPlayer& player) { return player.pGraphBuilder_; }
    static TextureRenderer* Renderer(const MediaGraphPlayer& player) { return player.pCTR; }
    static IBaseFilter* RendererFilter(const MediaGraphPlayer& player) { return player.pRendererFilter_; }
    static ICaptureGraphBuilder2* CaptureGraphBuilder(const MediaGraphPlayer& player) {
        return player.pCaptureGraphBuilder_;
    }
    static bool HasControls(const MediaGraphPlayer& player) {
        return player.pMediaControl_ && player.pMediaSeeking_ && player.pMediaPosition_ && player.pMediaEvent_;
    }
    static bool HoldsAnyGraphInterface(const MediaGraphPlayer& player) {
        return player.pGraphBuilder_ || player.pMediaControl_ || player.pMediaSeeking_ || player.pMediaPosition_ ||
               player.pMediaEvent_ || player.pRendererFilter_;
    }
    static Qor_DX8_MediaTexture* Owner(const MediaGraphPlayer& player) {
        return static_cast<Qor_DX8_MediaTexture*>(const_cast<void*>(player.owner_.Identity()));
    }
    static HostContext* Context(const MediaGraphPlayer& player) { return player.pHostContext_; }
    static bool& EventPumpDisabled(MediaGraphPlayer& player) { return player.bEventPumpDisabled_; }
    static bool& LiveSource(MediaGraphPlayer& player) { return player.bLiveSource_; }

    // Putting in place. Each Attach hands the player one reference, as a
    // build does.
    // A player without an owning channel sends its messages here.
    static void SetContext(MediaGraphPlayer& player, HostContext* context) { player.pHostContext_ = context; }
    static void AttachControls(MediaGraphPlayer& player, IUnknown* graph) {
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&player.pMediaControl_));
        graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&player.pMediaSeeking_));
        graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&player.pMediaPosition_));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&player.pMediaEvent_));
    }
    static void AttachGraphBuilder(MediaGraphPlayer& player, IGraphBuilder* graph) {
        graph->AddRef();
        player.pGraphBuilder_ = graph;
        AttachControls(player, graph);
    }
    static void AttachRendererFilter(MediaGraphPlayer& player, IBaseFilter* filter, TextureRenderer* renderer) {
        filter->AddRef();
        player.pRendererFilter_ = filter;
        player.pCTR = renderer;
    }
    static void AttachCaptureGraphBuilder(MediaGraphPlayer& player, ICaptureGraphBuilder2* builder) {
        builder->AddRef();
        player.pCaptureGraphBuilder_ = builder;
    }
    static void SetRenderer(MediaGraphPlayer& player, TextureRenderer* renderer) { player.pCTR = renderer; }
    static void DropPosition(MediaGraphPlayer& player) { ReleaseAndNull(player.pMediaPosition_); }

    static void ShowMessage(MediaGraphPlayer& player, const char* text) { player.ShowMessage(text); }
};

class MediaTextureTestAccess {
public:
    static IGraphBuilder* Graph(Qor_DX8_MediaTexture& channel) {
        MediaGraphPlayer* player = channel.state_->pPlayer_;
        return player ? MediaGraphPlayerTestAccess::Graph(*player) : nullptr;
    }
    static TextureRenderer* Renderer(Qor_DX8_MediaTexture& channel) {
        MediaGraphPlayer* player = channel.state_->pPlayer_;
        return player ? MediaGraphPlayerTestAccess::Renderer(*player) : nullptr;
    }
    static IDirect3DTexture9* Staging(Qor_DX8_MediaTexture& channel) { return channel.state_->pStagingTexture_; }
};
