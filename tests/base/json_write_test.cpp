/*
 * Checks the JSON writer: append_f32 and append_f64 write numbers as text, and Writer builds
 * objects and arrays through chained calls in a compact or a pretty layout. The number cases pin
 * the exact text, including ".0" on plain whole numbers and where the exponent form takes over. A
 * random test checks that each written number reads back through std::from_chars to the same value
 * at its own width. write_sample drives one Writer through every kind of value, so both layout
 * tests compare the same content.
 */
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace tarnwick::json {
namespace {

// Each helper writes one number into an empty string, so a case compares the whole output.
std::string f64_text(double v) {
  std::string out;
  append_f64(out, v);
  return out;
}

std::string f32_text(float v) {
  std::string out;
  append_f32(out, v);
  return out;
}

TEST(JsonNumbers, Float32FieldsAreWrittenFromTheirOwnWidth) {
  // Digits come from float precision: 0.06F widened to double is not 0.06, yet "0.06" is expected.
  // Plain form holds from 1234567.0 down to 0.000015, while 1.25e-6 and 1e13 switch to an
  // exponent. Plain whole numbers keep ".0", but exponent forms such as 3e38 do not.
  const std::pair<float, const char*> cases[] = {
      {0.06F, "0.06"},        {0.015F, "0.015"},   {1.8F, "1.8"},       {-45.0F, "-45.0"},
      {12.671999F, "12.671999"}, {6.75F, "6.75"},  {0.0F, "0.0"},       {-0.0F, "-0.0"},
      {1e-7F, "1e-7"},        {1e13F, "1e13"},     {1234567.0F, "1234567.0"}, {3.0e38F, "3e38"},
      {0.0001F, "0.0001"},    {1.5e-5F, "0.000015"}, {-180.0F, "-180.0"}, {12.5e-7F, "1.25e-6"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f32_text(value), text) << "for " << text;
}

TEST(JsonNumbers, Float64FieldsAreWrittenFromTheirOwnWidth) {
  // 1e16 is expected as 1e16, but 1234567890123456.0 in full. 0.1 + 0.2 needs all 17 significant
  // digits to read back.
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.5"},      {12.0, "12.0"},        {2.2, "2.2"},       {0.016, "0.016"},
      {6.25, "6.25"},      {1e-7, "1e-7"},        {1e20, "1e20"},     {1e16, "1e16"},
      {1234567890123456.0, "1234567890123456.0"}, {0.1 + 0.2, "0.30000000000000004"},
      {-1.5e-300, "-1.5e-300"}, {30.0, "30.0"},   {0.0, "0.0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(f64_text(value), text) << "for " << text;
}

// JSON has no NaN or infinity, so the writer emits null for them.
TEST(JsonNumbers, ValuesThatJsonCannotHoldAreNull) {
  EXPECT_EQ(f64_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(f32_text(std::numeric_limits<float>::infinity()), "null");
}

// Every written number reads back to the same bits of its own width.
TEST(JsonNumbers, RandomValuesRoundTripExactly) {
  // A fixed seed keeps any failure repeatable.
  std::mt19937_64 random(20261212);
  for (int i = 0; i < 20000; ++i) {
    // Raw random bits cover every exponent, including subnormals, NaNs and infinities; the
    // non-finite ones are skipped below.
    std::uint64_t bits = random();
    double wide;
    std::memcpy(&wide, &bits, sizeof wide);
    // The top 32 bits of the same draw give an independent float pattern.
    std::uint32_t narrow_bits = static_cast<std::uint32_t>(bits >> 32);
    float narrow;
    std::memcpy(&narrow, &narrow_bits, sizeof narrow);
    if (std::isfinite(wide)) {
      auto text = f64_text(wide);
      double back = 0;
      std::from_chars(text.data(), text.data() + text.size(), back);
      // Equality is exact, so any digit lost in writing fails. -0.0 equals 0.0 here, so the sign
      // of zero goes unchecked.
      ASSERT_EQ(back, wide) << text;
    }
    if (std::isfinite(narrow)) {
      auto text = f32_text(narrow);
      float back = 0;
      std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(back, narrow) << text;
    }
  }
}

void write_sample(Writer& out) {
  out.begin_object();
  out.key("name").string("a \"quoted\"\n\\ value\x01");
  out.key("size").u32(4294967295U);
  out.key("on").boolean(true);
  out.key("none").null();
  out.key("empty").begin_array().end_array();
  out.key("nothing").begin_object().end_object();
  out.key("list").begin_array().f64(1.0).begin_array().f32(0.5F).end_array().end_array();
  out.end_object();
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  Writer out;
  write_sample(out);
  EXPECT_EQ(out.text(),
            R"({"name":"a \"quoted\"\n\\ value\u0001","size":4294967295,"on":true,"none":null,)"
            R"("empty":[],"nothing":{},"list":[1.0,[0.5]]})");
}

TEST(JsonWriter, PrettyPutsEachItemOnItsOwnLine) {
  // Pretty layout indents two spaces per level and puts a space after each colon. Empty containers
  // stay on one line as [] and {}.
  Writer out(Writer::Layout::Pretty);
  write_sample(out);
  EXPECT_EQ(out.text(), R"({
  "name": "a \"quoted\"\n\\ value\u0001",
  "size": 4294967295,
  "on": true,
  "none": null,
  "empty": [],
  "nothing": {},
  "list": [
    1.0,
    [
      0.5
    ]
  ]
})");
}

}  // namespace
}  // namespace tarnwick::json
