// A small writer of compact JSON, for the --json outputs of vkt and the
// journal's views.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/add_on_names.h"

namespace vived {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The name of the next member of an object.
  JsonWriter& key(std::string_view name);
  // Text from an archive, decoded from the add-ons' code page.
  JsonWriter& archiveText(std::string_view bytes, const AddOnNames& names);
  // Text that is UTF-8 already, such as a message or a path typed by the user.
  JsonWriter& text(std::string_view utf8);
  JsonWriter& number(std::int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();

  const std::string& str() const { return out_; }

 private:
  void beforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open object or array: no member written yet
  bool afterKey_ = false;
};

// A JSON string literal of UTF-8 text.
std::string jsonQuoted(std::string_view utf8);

}  // namespace vived
