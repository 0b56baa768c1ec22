// DXGI 1.1 in one include, as on Windows.
#pragma once

#include "dxgi/dxgi_interfaces.h"
#include "dxgi/dxgi_types.h"
