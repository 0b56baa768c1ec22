// Direct3D 11 in one include, as on Windows.
#pragma once

#include "dxgi.h"
#include "dxgi/d3d11_compute.h"
#include "dxgi/d3d11_interfaces.h"
