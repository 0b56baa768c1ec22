// The Ssse3 level; its code is the shared 128-bit source compiled for this instruction set.
#define CHROMASHIFT_LEVEL 2
#define CHROMASHIFT_LEVEL_NS level_ssse3
#include "level_vector128.inc"
