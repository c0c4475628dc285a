/*
 * One fixed page answers "/" and "/index.html" and other paths give null; being static, it
 * outlives each pointer handed out.
 */
#include "window/placeholder_page.h"

namespace vived::window {

const ServedFile* findServedFile(std::string_view path) {
  static const ServedFile page = {
      "text/html; charset=utf-8",
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>vived</title>"
      "<p>The page is not built into this program; the API is served under /api/.</p></html>"};
  return path == "/" || path == "/index.html" ? &page : nullptr;
}

}  // namespace vived::window
