// Everything of our DirectShow base classes in one include.
#pragma once

#include "combase.h"
#include "wxutil.h"
#include "mtype.h"
#include "amfilter.h"
#include "ctlutil.h"
#include "renderer.h"
#include "source.h"
#include "comserver.h"
#include "refclock.h"
