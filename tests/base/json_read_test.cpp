/*
 * Checks the JSON reader: parse turns text into a document or into an error whose text names a
 * line and column, ObjectReader pulls named members into typed fields, and read_array maps each
 * array element through a callback. Most tests go through two helpers. parse_error reduces a parse
 * to its error text or to the word "parsed". read_sample reads a Sample the way a caller would,
 * with required and optional calls followed by finish, which reports the problem. The float test
 * pairs the reader with append_f32 from the writer.
 */
#include "base/json_read.h"
#include "base/json_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::json {
namespace {

using ::testing::HasSubstr;

// Folding success into the literal "parsed" lets one EXPECT_EQ check either outcome, so the
// success cases compare against that word.
std::string parse_error(std::string_view text) {
  auto document = parse(text);
  return document ? std::string("parsed") : document.error().text();
}

TEST(JsonParse, SyntaxErrorsNameTheirLineAndColumn) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "line 3, column 5"},  // a missing comma
      {"{\"a\": 1} x", "line 1, column 10"},                   // text after the object
      {"", "line 1, column 1"},                                 // nothing at all
      {"{\"a\": 1e999}", "number overflow"},
  };
  for (const auto& [text, expected] : cases) EXPECT_THAT(parse_error(text), HasSubstr(expected)) << text;
}

TEST(JsonParse, DuplicatedKeyIsRejectedWhereItOccurs) {
  // The error reports the second occurrence of the key, not the first.
  EXPECT_EQ(parse_error("{\n  \"x\": 1,\n  \"x\": 2\n}"), "duplicate key \"x\" at line 3, column 5");
  // The same name in different objects, or in an object nested inside, is fine.
  EXPECT_EQ(parse_error(R"({"x": {"x": 1}, "y": [{"x": 1}, {"x": 2}]})"), "parsed");
}

TEST(JsonParse, DuplicatedKeyInALargeObjectIsRejected) {
  std::string text = "{";
  // A hundred distinct keys k0 to k99, each followed by ", ", so the appended member completes the
  // object.
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\": 0, ";
  // The prefix `duplicate key "k99"` is 19 characters, so only it is compared and the place text
  // is not pinned.
  EXPECT_EQ(parse_error(text + "\"k99\": 1}").substr(0, 19), "duplicate key \"k99\"");
  EXPECT_EQ(parse_error(text + "\"k100\": 1}"), "parsed");
}

// One field for each width the reader handles; the defaults show whether an optional member was
// written.
struct Sample {
  double t = 0;
  float x = 0;
  std::uint32_t n = 0;
  bool on = false;
  std::string name = "unset";
};

// The required and optional calls return nothing that is checked here, and problems surface only
// through finish(), so finish must run before the sample is used.
Result<Sample> read_sample(std::string_view text) {
  auto document = parse(text);
  if (!document) return fail(document.error());
  Sample sample;
  ObjectReader object(document->root());
  object.required("t", sample.t);
  object.required("x", sample.x);
  object.required("n", sample.n);
  object.optional("on", sample.on);
  object.optional("name", sample.name);
  if (auto done = object.finish(); !done) return fail(done.error());
  return sample;
}

TEST(ObjectReader, ReadsFieldsAtTheirWidthsAndIgnoresUnknownKeys) {
  // "extra" holds a nested array and a null, which the reader is expected to skip; 4294967295 is
  // the largest unsigned 32-bit value, so n is read at full width.
  auto sample = read_sample(R"({"t": 2, "x": 0.06, "n": 4294967295, "extra": [1, {"deep": null}]})");
  ASSERT_TRUE(sample) << sample.error().text();
  EXPECT_EQ(sample->t, 2.0);
  // The text 0.06 is expected to read as the float nearest 0.06, the same value as the literal
  // 0.06F.
  EXPECT_EQ(sample->x, 0.06F);
  EXPECT_EQ(sample->n, 4294967295U);
  EXPECT_FALSE(sample->on);
  EXPECT_EQ(sample->name, "unset");  // absent optional members leave the field alone
}

TEST(ObjectReader, EveryFloatTheWriterWritesReadsBack) {
  // These cover the ends of the float range: both largest magnitudes, the smallest denormal, and a
  // value with no exact binary form.
  for (float value : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::denorm_min(), 0.06F}) {
    std::string text = R"({"t": 1, "n": 1, "x": )";
    append_f32(text, value);
    auto sample = read_sample(text + "}");
    ASSERT_TRUE(sample) << text << ": " << sample.error().text();
    EXPECT_EQ(sample->x, value) << text;
  }
  // 3.4028236e38 lies just above the float maximum, and the test expects the read to fail rather
  // than store infinity.
  EXPECT_FALSE(read_sample(R"({"t": 1, "n": 1, "x": 3.4028236e38})"));  // rounds up to infinity
}

TEST(ObjectReader, ProblemsNameTheMemberAndThePlace) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x": 1, "n": 1})", "missing key \"t\" at line 1, column 1"},
      {R"({"t": "1", "x": 1, "n": 1})", "\"t\": expected a number, found the string \"1\" at line 1, column"},
      {R"({"t": 1, "x": 1, "n": -1})", "\"n\": integer out of range for an unsigned 32-bit value"},
      {R"({"t": 1, "x": 1, "n": 4294967296})", "\"n\": integer out of range"},
      {R"({"t": 1, "x": 1, "n": 3.0})", "\"n\": expected an integer, found a number"},
      {R"({"t": 1, "x": 1e39, "n": 1})", "\"x\": number out of range for a 32-bit float"},
      {R"({"t": 1, "x": 1, "n": 1, "on": 1})", "\"on\": expected true or false, found a number"},
      {R"([1, 2])", "expected an object, found an array at line 1, column 1"},
  };
  for (const auto& [text, expected] : cases) {
    auto sample = read_sample(text);
    ASSERT_FALSE(sample) << text;
    EXPECT_THAT(sample.error().text(), HasSubstr(expected)) << text;
  }
}

TEST(ObjectReader, PlacesFollowTheLinesOfTheDocument) {
  auto sample = read_sample("{\n  \"t\": 1,\n  \"x\": 1,\n  \"n\": true\n}");
  ASSERT_FALSE(sample);
  EXPECT_EQ(sample.error().text(), "\"n\": expected an integer, found true at line 4, column 11");
}

TEST(ReadArray, ReadsEveryElementOrNamesTheFirstBadOne) {
  auto document = parse("[1.5, 2, \"three\"]");
  ASSERT_TRUE(document);
  // read_array stops at the first element the callback refuses and returns that error. Otherwise
  // it returns every element in order.
  auto numbers = read_array<double>(document->root(), [](Value v) { return v.f64(); });
  ASSERT_FALSE(numbers);
  EXPECT_EQ(numbers.error().text(), "expected a number, found the string \"three\" at line 1, column 16");

  auto good = parse("[1.5, 2]");
  auto values = read_array<double>(good->root(), [](Value v) { return v.f64(); });
  // The integer 2 is accepted by f64() and reads as 2.0.
  EXPECT_EQ(values.value(), (std::vector<double>{1.5, 2.0}));
}

}  // namespace
}  // namespace tarnwick::json
