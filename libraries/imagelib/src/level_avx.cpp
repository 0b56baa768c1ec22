// The Avx level; its code is the shared 128-bit source compiled for this instruction set.
#define CHROMASHIFT_LEVEL 5
#define CHROMASHIFT_LEVEL_NS level_avx
#include "level_vector128.inc"
