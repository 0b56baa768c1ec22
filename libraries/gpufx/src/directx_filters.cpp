// The exported C functions. No exception leaves them: a Direct3D failure or an allocation failure
// is answered with E_FAIL (NULL from the handle initialisers) after everything built is released.
#include "gpufx/directx_filters.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "exception.h"
#include "filter_context.h"

namespace directx_filters {
namespace {

// kFail is the only failure code these functions return, whatever the cause; handle initialisers
// answer failure with nullptr instead.
constexpr gpufx_result kOk = 0;
constexpr gpufx_result kFail = static_cast<gpufx_result>(0x80004005u);

// The calling thread's default context; its destructor runs when the thread ends.
thread_local std::unique_ptr<filter_context> t_default;

// The handles given out and not yet shut down. A handle the library did not give out, or one already
// shut down, is refused rather than used or freed a second time.
class handle_list {
 public:
  // The raw pointer is recorded before ownership is released, so the returned handle is exactly
  // the key find and remove look up; if insert throws, the unique_ptr still owns and frees the
  // context.
  void* add(std::unique_ptr<filter_context> context) {
    std::lock_guard<std::mutex> guard(lock_);
    live_.insert(context.get());
    return context.release();
  }
  // Only a pointer present in the set is cast back; any other value yields nullptr without being
  // dereferenced, and ownership stays with the list.
  filter_context* find(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return live_.count(handle) ? static_cast<filter_context*>(handle) : nullptr;
  }
  // erase returns 0 for an unknown or already removed pointer, which then gives an empty result;
  // otherwise ownership returns to a unique_ptr.
  std::unique_ptr<filter_context> remove(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_.erase(handle)) return nullptr;
    return std::unique_ptr<filter_context>(static_cast<filter_context*>(handle));
  }

 private:
  std::mutex lock_;
  std::unordered_set<void*> live_;
};

handle_list& handles() {
  // Function-local static initialisation is thread-safe, so concurrent first calls build one list.
  static handle_list* list = new handle_list;  // never destroyed: handles may be shut down during exit
  return *list;
}

// Turns any exception from f, such as one thrown by check or bad_alloc, into kFail so none crosses
// the C boundary; f must return gpufx_result.
template <class F>
gpufx_result guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return kFail;
  }
}

std::vector<filter_description> copy_records(const filter_description* records, uint32_t count) {
  return std::vector<filter_description>(records, records + count);
}

// Invalid sizes or a device failure throw from filter_processor's constructor before anything is
// returned, so callers never receive a half-built context.
std::unique_ptr<filter_context> make_context(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                                             std::vector<filter_description> records) {
  auto context = std::make_unique<filter_context>();
  context->processor = std::make_unique<filter_processor>(in_w, in_h, out_w, out_h);
  context->records = std::move(records);
  return context;
}

// Null records pass only with count zero; filter_processor::run then has no steps and copies the
// frame unchanged.
gpufx_result transform(filter_context& context, const filter_description* records, uint32_t count,
                       const uint8_t* in, uint8_t* out) {
  if (!in || !out || (count && !records)) return kFail;
  const auto copy = copy_records(records, count);
  context.processor->run(copy.data(), count, in, out);
  return kOk;
}

// The processor lives only for this call, so the device, textures and shaders are built and
// released on every frame.
gpufx_result one_shot(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                      const filter_description* records, uint32_t count, const uint8_t* in, uint8_t* out) {
  if (!in || !out || !records) return kFail;
  const auto copy = copy_records(records, count);
  filter_processor processor(in_w, in_h, out_w, out_h);
  processor.run(copy.data(), count, in, out);
  return kOk;
}

}  // namespace
}  // namespace directx_filters

using namespace directx_filters;

extern "C" {

// Zero count fails here before any device is built; one_shot refuses null pointers.
gpufx_result DirectXFilters(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                            const filter_description* records, uint32_t count, const uint8_t* in,
                            uint8_t* out) {
  if (count == 0) return kFail;
  return guarded([&] { return one_shot(in_w, in_h, out_w, out_h, records, count, in, out); });
}

// A single record of type 0 with all parameters zero, same size in and out.
gpufx_result DirectXFilters_Sharpen(uint32_t w, uint32_t h, const uint8_t* in, uint8_t* out) {
  const filter_description sharpen{0, 0, 0, 0, 0};
  return guarded([&] { return one_shot(w, h, w, h, &sharpen, 1, in, out); });
}

// value goes to p0, which layout_of's one layout for type 15 puts into block[2].
gpufx_result DirectXFilters_Brightness(uint32_t w, uint32_t h, const uint8_t* in, uint8_t* out, float value) {
  const filter_description brightness{15, value, 0, 0, 0};
  return guarded([&] { return one_shot(w, h, w, h, &brightness, 1, in, out); });
}

// Only the calling thread's context is replaced; with no records, Transform copies the frame
// unchanged.
gpufx_result DirectXFilters_Initialize(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
  return guarded([&] {
    // The new context is complete before the old one goes, so a failure keeps the old one.
    auto context = make_context(in_w, in_h, out_w, out_h, {});
    t_default = std::move(context);
    return kOk;
  });
}

gpufx_result DirectXFilters_InitializeDescription(uint32_t in_w, uint32_t in_h, uint32_t out_w,
                                                  uint32_t out_h, const filter_description* records,
                                                  uint32_t count) {
  if (count == 0 || !records) return kFail;
  return guarded([&] {
    auto context = make_context(in_w, in_h, out_w, out_h, copy_records(records, count));
    t_default = std::move(context);
    return kOk;
  });
}

// Fails when this thread never initialised or has shut down; contexts made on other threads are
// not seen here.
gpufx_result DirectXFilters_Transform(const uint8_t* in, uint8_t* out) {
  if (!t_default) return kFail;
  return guarded([&] {
    filter_context& c = *t_default;
    return transform(c, c.records.data(), static_cast<uint32_t>(c.records.size()), in, out);
  });
}

// The given records replace the stored ones for this call only, using the context's sizes.
gpufx_result DirectXFilters_TransformFilterDescription(const filter_description* records, uint32_t count,
                                                       const uint8_t* in, uint8_t* out) {
  if (!t_default) return kFail;
  return guarded([&] { return transform(*t_default, records, count, in, out); });
}

// A second Shutdown fails because the context is already empty.
gpufx_result DirectXFilters_Shutdown(void) {
  if (!t_default) return kFail;
  t_default.reset();
  return kOk;
}

// Any failure, including invalid sizes, gives nullptr; the context lives in the shared list, not
// in thread storage.
void* DirectXFilters_InitializeHandle(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
  try {
    return handles().add(make_context(in_w, in_h, out_w, out_h, {}));
  } catch (...) {
    return nullptr;
  }
}

void* DirectXFilters_InitializeHandleDescription(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                                                 const filter_description* records, uint32_t count) {
  if (count == 0 || !records) return nullptr;
  try {
    return handles().add(make_context(in_w, in_h, out_w, out_h, copy_records(records, count)));
  } catch (...) {
    return nullptr;
  }
}

gpufx_result DirectXFilters_TransformHandle(void* handle, const uint8_t* in, uint8_t* out) {
  filter_context* c = handle ? handles().find(handle) : nullptr;
  if (!c) return kFail;
  return guarded(
      [&] { return transform(*c, c->records.data(), static_cast<uint32_t>(c->records.size()), in, out); });
}

gpufx_result DirectXFilters_TransformHandleDescription(void* handle, const filter_description* records,
                                                       uint32_t count, const uint8_t* in, uint8_t* out) {
  // Unlike the default-context variant, count zero fails here instead of copying the frame.
  filter_context* c = handle && count ? handles().find(handle) : nullptr;
  if (!c) return kFail;
  return guarded([&] { return transform(*c, records, count, in, out); });
}

// The context is destroyed when the returned temporary dies, after remove has released the lock.
gpufx_result DirectXFilters_ShutdownHandle(void* handle) {
  if (!handle) return kFail;
  return handles().remove(handle) ? kOk : kFail;
}

}  // extern "C"
