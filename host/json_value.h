// A small ordered JSON value for the tool's output: built once, then
// written as JSON for scripts or as indented "key: value" lines for people.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace frhost {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;
  JsonValue(bool b) : kind_(Kind::kBool), text_(b ? "true" : "false") {}  // NOLINT
  JsonValue(int v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(unsigned v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(long v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(unsigned long v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(long long v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(unsigned long long v) : kind_(Kind::kNumber), text_(std::to_string(v)) {}  // NOLINT
  JsonValue(const char* s) : kind_(Kind::kString), text_(s) {}  // NOLINT
  JsonValue(std::string s) : kind_(Kind::kString), text_(std::move(s)) {}  // NOLINT

  static JsonValue object() { return JsonValue(Kind::kObject); }
  static JsonValue array() { return JsonValue(Kind::kArray); }

  Kind kind() const { return kind_; }
  // Object: adds or replaces a member, keeping the first position.
  JsonValue& set(const std::string& key, JsonValue v);
  // Array: appends.
  JsonValue& push(JsonValue v);
  const JsonValue* get(const std::string& key) const;
  const std::string& text() const { return text_; }

  // Compact JSON text.
  std::string dump() const;
  // Lines "key: value", nested values indented by two blanks.
  std::string render() const;

 private:
  explicit JsonValue(Kind k) : kind_(k) {}
  void renderInto(std::string* out, int indent) const;

  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<std::pair<std::string, JsonValue>> members_;  // array entries have empty keys
};

}  // namespace frhost
