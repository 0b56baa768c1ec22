// The DirectShow surface this system is written against, in one include as on Windows.
#pragma once

#if __has_include(<objbase.h>)
#include <objbase.h>
#else
#include <windows.h>

#include "com/com_ptr.h"
#include "com/unknown.h"
#endif

#include "dshow/clock_interfaces.h"
#include "dshow/device_interfaces.h"
#include "dshow/errors.h"
#include "dshow/events.h"
#include "dshow/filter_interfaces.h"
#include "dshow/format_blocks.h"
#include "dshow/forward.h"
#include "dshow/graph_interfaces.h"
#include "dshow/guids/media_guids.h"
#include "dshow/guids/object_guids.h"
#include "dshow/mapper_interfaces.h"
#include "dshow/media_types.h"
#include "dshow/pin_interfaces.h"
#include "dshow/property_interfaces.h"
#include "dshow/registration_types.h"
#include "dshow/sample_interfaces.h"
#include "dshow/seeking_interfaces.h"
#include "dshow/variant.h"
#include "dshow/win_handles.h"
