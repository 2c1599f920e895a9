/*
 * Builds JSON trees and writes them out in two forms: compact JSON through dump and indented text
 * for people through render. Objects and arrays keep their children in the same list of key and
 * value pairs; array elements have an empty key that both writers ignore. Children keep the order
 * in which they were added, and both writers walk the tree by recursion. Numbers and booleans are
 * already stored as text, so they are copied out unchanged.
 */
#include "json_value.h"

#include <cstdio>

namespace frhost {
namespace {

void quote(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char ch : s) {
    // The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and
    // count as control characters. As it is, UTF-8 passes through unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      *out += buf;
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

bool isScalar(const JsonValue& v) {
  return v.kind() != JsonValue::Kind::kArray && v.kind() != JsonValue::Kind::kObject;
}

}  // namespace

// A repeated key replaces the value in its old position, so keys stay unique and the order holds.
// The search is linear.
JsonValue& JsonValue::set(const std::string& key, JsonValue v) {
  for (auto& m : members_)
    if (m.first == key) {
      m.second = std::move(v);
      return m.second;
    }
  members_.emplace_back(key, std::move(v));
  return members_.back().second;
}

JsonValue& JsonValue::push(JsonValue v) {
  members_.emplace_back(std::string(), std::move(v));
  return members_.back().second;
}

// Returns a pointer into this value, or null when the key is absent.
const JsonValue* JsonValue::get(const std::string& key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

std::string JsonValue::dump() const {
  std::string out;
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
    case Kind::kNumber:
      return text_;
    case Kind::kString:
      quote(text_, &out);
      return out;
    case Kind::kArray:
    case Kind::kObject: {
      bool obj = kind_ == Kind::kObject;
      out.push_back(obj ? '{' : '[');
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (obj) {
          quote(members_[i].first, &out);
          out.push_back(':');
        }
        out += members_[i].second.dump();
      }
      out.push_back(obj ? '}' : ']');
      return out;
    }
  }
  return out;
}

std::string JsonValue::render() const {
  std::string out;
  renderInto(&out, 0);
  return out;
}

// Null prints as "-", an empty child as "(none)", and a filled child goes on the lines below, two
// spaces deeper. Strings are not escaped here, unlike in dump.
void JsonValue::renderInto(std::string* out, int indent) const {
  std::string pad(static_cast<size_t>(indent), ' ');
  if (isScalar(*this)) {
    *out += pad + (kind_ == Kind::kNull ? "-" : text_) + "\n";
    return;
  }
  for (const auto& m : members_) {
    const JsonValue& v = m.second;
    std::string key = kind_ == Kind::kObject ? m.first + ":" : "-";
    if (isScalar(v)) {
      *out += pad + key + " " + (v.kind() == Kind::kNull ? "-" : v.text_) + "\n";
    } else if (v.members_.empty()) {
      *out += pad + key + " (none)\n";
    } else {
      *out += pad + key + "\n";
      v.renderInto(out, indent + 2);
    }
  }
}

}  // namespace frhost
