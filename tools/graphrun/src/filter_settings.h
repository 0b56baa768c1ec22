// The filters' documented settings that graphrun sets by name (--set LABEL.NAME=VALUE): one
// table mapping each name to the custom interface and setters it calls, so that another filter's
// settings join it as rows.
#pragma once

#include <string>

#include <dshow.h>

namespace graphrun {

// The settable names and their values, a line each, for the help text.
std::string settings_help();

// Sets `name` to `value` on `filter` through the interface the table names. Empty on success;
// otherwise one line saying why: no such setting (naming those the filter has), a value that
// does not read, or the setter's refusal with its HRESULT. `who` names the filter for it.
std::string apply_setting(IBaseFilter* filter, const std::string& who, const std::string& name,
                          const std::string& value);

}  // namespace graphrun
