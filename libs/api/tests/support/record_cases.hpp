#pragma once

// Table rows for record readers: a JSON text and the record it must give, or the
// exact error text (with its position) it must fail with.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "base/json/codec.hpp"

namespace qn::api::testing {

struct Case {
  std::string name;
  std::string text;
  std::function<void(const std::string&)> check;
};

template <class T>
Case reads(std::string name, std::string text, T want) {
  return {std::move(name), std::move(text), [want = std::move(want)](const std::string& text) {
            auto got = json::from_text<T>(text);
            ASSERT_TRUE(got) << fmt::format("{}", got.error());
            EXPECT_EQ(*got, want) << "read as " << json::to_text(*got);
          }};
}

template <class T>
Case fails(std::string name, std::string text, std::string error) {
  return {std::move(name), std::move(text), [error = std::move(error)](const std::string& text) {
            auto got = json::from_text<T>(text);
            ASSERT_FALSE(got) << "read as " << json::to_text(*got);
            EXPECT_EQ(fmt::format("{}", got.error()), error);
          }};
}

inline void run(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    c.check(c.text);
  }
}

}  // namespace qn::api::testing
