#pragma once

#include "live/groupsock.h"
