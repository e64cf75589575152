/* portrt: the portability runtime.  Umbrella header. */
#ifndef PORTRT_PORTRT_H
#define PORTRT_PORTRT_H

#include "clock.h"
#include "decimal.h"
#include "error.h"
#include "fileinfo.h"
#include "format.h"
#include "lock.h"
#include "memory.h"
#include "process.h"
#include "utf.h"

#endif
