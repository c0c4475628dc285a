/*
 * Formats printf-style output into one text and hands it to the virtual write().
 */
#include "common/console.h"

#include <cstdarg>

#include "common/text.h"

namespace vived {

void Console::print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write(formatTextV(format, arguments));
  va_end(arguments);
}

}  // namespace vived
