// What a default context or a handle is: a processor and the records it runs by default.
#pragma once

#include <memory>
#include <vector>

#include "filter_processor.h"

namespace directx_filters {

struct filter_context {
  std::unique_ptr<filter_processor> processor;
  std::vector<filter_description> records;
};

}  // namespace directx_filters
