// Everything of our DirectShow base classes in one include.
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
