// DXGI 1.2 (desktop duplication) in one include, as on Windows.
#pragma once

#include "dxgi.h"
#include "dxgi/dxgi1_2_interfaces.h"
