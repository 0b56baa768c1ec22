/* GPU effects: chains of picture effects run on a Direct3D 11 device over packed 24-bit frames
   (blue, green, red; rows of width × 3 bytes without padding; widths a multiple of 4). */
#ifndef GPUFX_DIRECTX_FILTERS_H
#define GPUFX_DIRECTX_FILTERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(GPUFX_BUILDING)
/* Building the library gives the functions default visibility, so they stay exported even when the
   build hides symbols by default; other code sees an empty macro. */
#define GPUFX_API __attribute__((visibility("default")))
#else
#define GPUFX_API
#endif

/* One step of a chain: type 0 to 16 an effect, 17 or 18 a 360-degree projection. */
typedef struct filter_description {
  /* In the kernels the effect numbers follow kEffectNames and effect_span: 0 sharpen, 2 pixelate,
     6 invert, 10 denoise, 16 blur, and so on. */
  uint32_t type;
  float p0;
  float p1;
  float p2;
  float p3;
} filter_description;

/* 0 is success; E_FAIL (0x80004005) reports a failure. */
typedef int32_t gpufx_result;

/* Runs a whole chain over one frame: in must hold in_w × in_h × 3 bytes and out must hold out_w ×
   out_h × 3, so a 640 × 480 input is 921600 bytes. */
GPUFX_API gpufx_result DirectXFilters(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                                      const filter_description* records, uint32_t count, const uint8_t* in,
                                      uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_Sharpen(uint32_t w, uint32_t h, const uint8_t* in, uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_Brightness(uint32_t w, uint32_t h, const uint8_t* in, uint8_t* out,
                                                 float value);

/* Fixes the frame sizes and no chain; DirectXFilters_Transform takes no sizes, so its buffers must
   match the sizes given here. */
GPUFX_API gpufx_result DirectXFilters_Initialize(uint32_t in_w, uint32_t in_h, uint32_t out_w,
                                                 uint32_t out_h);
/* As DirectXFilters_Initialize, but with a chain of count records given up front. */
GPUFX_API gpufx_result DirectXFilters_InitializeDescription(uint32_t in_w, uint32_t in_h, uint32_t out_w,
                                                            uint32_t out_h, const filter_description* records,
                                                            uint32_t count);
GPUFX_API gpufx_result DirectXFilters_Transform(const uint8_t* in, uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_TransformFilterDescription(const filter_description* records,
                                                                 uint32_t count, const uint8_t* in,
                                                                 uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_Shutdown(void);

/* The handle forms return a void* that carries the state which the global forms keep, and pass it
   to TransformHandle, TransformHandleDescription and ShutdownHandle. */
GPUFX_API void* DirectXFilters_InitializeHandle(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h);
GPUFX_API void* DirectXFilters_InitializeHandleDescription(uint32_t in_w, uint32_t in_h, uint32_t out_w,
                                                           uint32_t out_h, const filter_description* records,
                                                           uint32_t count);
GPUFX_API gpufx_result DirectXFilters_TransformHandle(void* handle, const uint8_t* in, uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_TransformHandleDescription(void* handle,
                                                                 const filter_description* records,
                                                                 uint32_t count, const uint8_t* in,
                                                                 uint8_t* out);
GPUFX_API gpufx_result DirectXFilters_ShutdownHandle(void* handle);

#ifdef __cplusplus
}
#endif

#endif
