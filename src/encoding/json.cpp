/*
 * Builds compact JSON by appending to one string, with no tree held in memory. Keys and values
 * pass through beforeValue(), which writes any comma due, and strings also through jsonQuoted().
 * The caller keeps the order: key() before each member's value, and one end call for each begin
 * call.
 */
#include "encoding/json.h"

#include "common/text.h"
#include "common/utf8.h"

namespace vived {

std::string jsonQuoted(std::string_view utf8) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const char c = utf8[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // A byte that is no part of valid UTF-8 would make the whole document
      // unreadable: it becomes U+FFFD.
      const Utf8Character character = readUtf8Character(utf8, at);
      if (character.valid) {
        quoted.append(utf8.substr(at, character.length));
      } else {
        appendUtf8(quoted, 0xFFFD);
      }
      // The loop's own ++at takes the last step: a three-byte character moves at by 2 here and 1
      // there.
      at += character.length - 1;
      continue;
    }
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          quoted += formatText("\\u%04x", byte);
        } else {
          quoted.push_back(c);
        }
    }
  }
  quoted.push_back('"');
  return quoted;
}

// In [1,2] the first number finds true and clears it, the second finds false and writes the comma.
// A value after a key takes none, as key() has dealt with it.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_.push_back('{');
  // Pushed only after beforeValue(), which must work on the parent's flag.
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_.push_back(']');
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ += jsonQuoted(name);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::archiveText(std::string_view bytes, const AddOnNames& names) {
  return text(names.onDisk(bytes));
}

JsonWriter& JsonWriter::text(std::string_view utf8) {
  beforeValue();
  out_ += jsonQuoted(utf8);
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace vived
