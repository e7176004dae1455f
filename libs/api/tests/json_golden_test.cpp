// Whole-text reads against the expected texts of libs/base/tests/json_golden.tsv.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/envelope.hpp"
#include "base/tests/support/json_sample.hpp"

namespace qn::api {
namespace {

using json::test::Sample;

// Replays a tab-separated table of JSON inputs and compares each result text exactly. load_rows
// splits and decodes the lines, the target column picks the type to read, and outcome reduces the
// read to "ok" or its error text. The values read are not compared here.
struct Row {
  std::string target;
  std::string input;
  std::string want;
};

// Turns %XX into the byte with that hex value: %0A gives a newline, %25 a percent sign.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Row> load_rows() {
  std::ifstream in(QN_SOURCE_DIR "/libs/base/tests/json_golden.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    Row row;
    std::getline(fields, row.target, '\t');
    std::getline(fields, row.input, '\t');
    std::getline(fields, row.want, '\t');
    // Decoding waits until the line is split, so an escaped tab (%09) cannot be taken for a column
    // break. The wanted text is used as written.
    row.input = unescape(row.input);
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class T>
std::string outcome(const std::string& input) {
  auto r = json::from_text<T>(input);
  return r ? "ok" : fmt::format("{}", r.error());
}

TEST(JsonGolden, EveryRowGivesTheExpectedText) {
  const auto rows = load_rows();
  // A file that fails to open gives no rows, and the loop below would then pass without testing a
  // thing.
  ASSERT_GT(rows.size(), 150u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target + " " + row.input.substr(0, 120));
    std::string got;
    if (row.target == "sample") {
      got = outcome<Sample>(row.input);
    } else if (row.target == "envelope") {
      got = outcome<Envelope<Sample>>(row.input);
    } else if (row.target == "untyped") {
      got = outcome<UntypedEnvelope>(row.input);
    } else {
      ASSERT_EQ(row.target, "value");
      got = outcome<json::Value>(row.input);
    }
    EXPECT_EQ(got, row.want);
  }
}

}  // namespace
}  // namespace qn::api
