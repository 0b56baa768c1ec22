// The DirectShow base-class library in one include, as filters are written against it.
#pragma once

#include <dshow.h>

#include "baseclasses/am_event.h"
#include "baseclasses/am_thread.h"
#include "baseclasses/auto_lock.h"
#include "baseclasses/base_allocator.h"
#include "baseclasses/base_filter.h"
#include "baseclasses/base_input_pin.h"
#include "baseclasses/base_output_pin.h"
#include "baseclasses/base_pin.h"
#include "baseclasses/bitmap_size.h"
#include "baseclasses/critical_section.h"
#include "baseclasses/enum_media_types.h"
#include "baseclasses/enum_pins.h"
#include "baseclasses/fourcc_map.h"
#include "baseclasses/media_sample.h"
#include "baseclasses/media_type.h"
#include "baseclasses/mem_allocator.h"
#include "baseclasses/ref_time.h"
#include "baseclasses/unknown_base.h"
