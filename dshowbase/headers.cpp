// Keeps every header compiling on its own.
#include "dshowbase.h"
