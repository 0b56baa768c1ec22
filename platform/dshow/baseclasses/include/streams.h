// The DirectShow base-class library in one include, as filters are written against it.
#pragma once

#include <dshow.h>

#include "baseclasses/bitmap_size.h"
#include "baseclasses/fourcc_map.h"
#include "baseclasses/media_type.h"
#include "baseclasses/unknown_base.h"
