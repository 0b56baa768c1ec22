#pragma once

#include "live/basic_usage_environment.h"
#include "live/usage_environment.h"
