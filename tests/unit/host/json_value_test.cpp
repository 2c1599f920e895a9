// The tool's output value: JSON text for scripts, indented lines for people.
#include <gtest/gtest.h>

#include "json_value.h"

using frhost::JsonValue;

TEST(HostJson, EscapesAndKeepsOrder) {
  JsonValue o = JsonValue::object();
  o.set("b", 1);
  o.set("a", "x\"y\\z\n\t\x01");
  o.set("b", 2u);  // replaced in place
  JsonValue arr = JsonValue::array();
  arr.push(true);
  arr.push(JsonValue());
  arr.push("Хлеб");
  o.set("list", arr);
  EXPECT_EQ(o.dump(), "{\"b\":2,\"a\":\"x\\\"y\\\\z\\n\\t\\u0001\",\"list\":[true,null,\"Хлеб\"]}");
}

TEST(HostJson, RendersNestedValuesAsIndentedLines) {
  JsonValue o = JsonValue::object();
  o.set("total", "90.00");
  JsonValue inner = JsonValue::object();
  inner.set("count", 2);
  o.set("sale", inner);
  o.set("empty", JsonValue::array());
  // A nested object goes two spaces deeper under its key, and an empty array still gets a line of
  // its own.
  EXPECT_EQ(o.render(), "total: 90.00\nsale:\n  count: 2\nempty: (none)\n");
}
