// Stopping a file graph on this platform without hanging (see GraphStop.cpp).
#pragma once
#include <windows.h>
#include <dshow.h>

#include <vector>

namespace graphstop {

// The seeking of every output pin of the graph's filters that has one, one
// reference each. Taken once the graph is built, while the graph is not
// busy: during a Stop the graph manager holds its lock, and a walk of its
// filters would wait for it.
void CollectStreamPins(IGraphBuilder* graph, std::vector<IMediaSeeking*>* pins);
void ReleaseStreamPins(std::vector<IMediaSeeking*>* pins);

// IMediaControl::Stop, with the stream pins woken while it takes long.
HRESULT Stop(IMediaControl* control, const std::vector<IMediaSeeking*>& pins);

}  // namespace graphstop
