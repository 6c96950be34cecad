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

// What Stop returns for a graph it gave up on. The graph's Stop goes on, on
// a thread of its own that holds a reference to the graph; the caller must
// make no further call on the graph and only release its references.
const HRESULT kStopAbandoned = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// The most graphs that may be held abandoned at once: the player builds no
// new graph while as many are.
const long kMaxAbandonedGraphs = 4;

// A Stop that has not returned this long after it began, woken every half
// second meanwhile, is given up on.
const DWORD kGiveUpMs = 3000;

// IMediaControl::Stop, with the stream pins woken while it takes long, and
// given up on (kStopAbandoned) when it has not returned after giveUpMs.
HRESULT Stop(IMediaControl* control, const std::vector<IMediaSeeking*>& pins, DWORD giveUpMs = kGiveUpMs);

// The graphs given up on whose Stop has not returned yet.
long AbandonedGraphs();

}  // namespace graphstop
