// The Sse2 level; its code is the shared 128-bit source compiled for this instruction set.
#define CHROMASHIFT_LEVEL 1
#define CHROMASHIFT_LEVEL_NS level_sse2
#include "level_vector128.inc"
