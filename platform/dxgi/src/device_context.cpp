/*
 * Context's constructor, destructor and GetDevice live here, where Device is a complete type.
 */
#include "device_context.h"

#include "device.h"

namespace dxgi::detail {

Context::Context(com::ComPtr<Device> device) : device_(std::move(device)) {}

Context::~Context() = default;

void Context::GetDevice(ID3D11Device** device) {
  if (!device) return;
  *device = device_.Get();
  device_->AddRef();
}

}  // namespace dxgi::detail
