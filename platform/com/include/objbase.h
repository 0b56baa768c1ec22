// The COM surface this system is written against, in one include as on Windows.
#pragma once

#include <windows.h>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/memory.h"
#include "com/registration.h"
#include "com/unknown.h"
