// What the envelope holds once read; its error texts are in json_golden_test.cpp.

#include "api/envelope.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/json_sample.hpp"

namespace qn::api {
namespace {

using json::test::Sample;

// Reads envelopes from JSON text through deserialize and checks the members one by one. A null and
// a key left out both give an empty optional, for data as for error. Each read is asserted before
// its members are used.
TEST(Envelope, FieldsAsRead) {
  auto full =
      Envelope<Sample>::deserialize(R"({"ok":true,"data":{"flag":true,"text":"x"},"error":null})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->ok);
  ASSERT_TRUE(full->data);
  EXPECT_EQ(full->data->text, "x");
  EXPECT_FALSE(full->error);

  auto failed = Envelope<Sample>::deserialize(R"({"ok":false,"error":"x"})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_FALSE(failed->data);
  EXPECT_EQ(failed->error, "x");

  // In array form the position replaces the key: true lands in ok, null in data, and the error may
  // be left off the end.
  auto array = Envelope<Sample>::deserialize(R"([true,null])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->ok);
  EXPECT_FALSE(array->data);

  // Untyped data keeps the parsed tree, with 1 held as an unsigned integer.
  auto untyped =
      UntypedEnvelope::deserialize(R"({"ok":false,"error":"bad","data":[1,{"a":null}]})");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->error, "bad");
  EXPECT_EQ(*untyped->data,
            json::Value(json::Array{json::Value(std::uint64_t{1}),
                                    json::Value(json::Object{{"a", json::Value()}})}));
}

}  // namespace
}  // namespace qn::api
