#include "base/json.h"

#include <gtest/gtest.h>

namespace lirra {
namespace {

TEST(Json, KeepsOrderAndEscapesNonAscii) {
  Json j = Json::object();
  j["zeta"] = "ä";
  j["alpha"] = 1;
  EXPECT_EQ(dump_json(j), "{\n  \"zeta\": \"\\u00e4\",\n  \"alpha\": 1\n}");
}

TEST(Json, MalformedIsNullopt) {
  EXPECT_FALSE(parse_json("{"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_TRUE(parse_json("[]"));
}

}  // namespace
}  // namespace lirra
