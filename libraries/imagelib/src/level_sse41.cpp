// The Sse41 level; its code is the shared 128-bit source compiled for this instruction set.
#define CHROMASHIFT_LEVEL 4
#define CHROMASHIFT_LEVEL_NS level_sse41
#include "level_vector128.inc"
