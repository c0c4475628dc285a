// The JSON writer, shared with the journal's views.
#pragma once

#include "encoding/json.h"

namespace vived::vkt {

using vived::jsonQuoted;
using vived::JsonWriter;

}  // namespace vived::vkt
