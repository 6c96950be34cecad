// Everything of our DirectShow base classes in one include.
//
// Kept for filters written to the documented DirectShow base classes, though
// no filter of ours overrides them: CBasePin::Run and GetMediaTypeVersion,
// CBaseFilter::GetPinVersion, CBaseRenderer::Active and OnStopStreaming,
// CSourceStream::OnThreadDestroy.
#pragma once

#include "dshowbase/combase.h"
#include "dshowbase/wxutil.h"
#include "dshowbase/mtype.h"
#include "dshowbase/amfilter.h"
#include "dshowbase/ctlutil.h"
#include "dshowbase/renderer.h"
#include "dshowbase/source.h"
#include "dshowbase/comserver.h"
#include "dshowbase/refclock.h"
