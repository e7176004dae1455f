/*
 * Compares two files built into the test program with their copies on disk, byte for byte, and
 * looks them up by name. The embedded name is separate from the name on disk: sample.txt has the
 * bytes of embed-sample.txt.
 */
#include "resources/embedded.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvanet::test {
std::span<const resources::Embedded> embedded_samples();
}

namespace {

using namespace quorvanet;

// A file that does not open gives an empty vector, so the comparison fails unless the embedded
// file is empty too.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Embedded, FilesKeepTheirBytesNamesAndOrder) {
  auto files = test::embedded_samples();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "sample.txt");
  EXPECT_EQ(files[1].name, "nested/binary.bin");

  auto text = resources::find(files, "sample.txt");
  ASSERT_TRUE(text);
  auto on_disk = read_bytes(QN_APP_TEST_DATA "/embed-sample.txt");
  EXPECT_EQ(std::vector<std::uint8_t>(text->begin(), text->end()), on_disk);
  // Readable as a C string too: a zero follows the bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text->data())), resources::as_text(*text));

  auto binary = resources::find(files, "nested/binary.bin");
  ASSERT_TRUE(binary);
  auto binary_on_disk = read_bytes(QN_APP_TEST_DATA "/embed-binary.bin");
  EXPECT_EQ(std::vector<std::uint8_t>(binary->begin(), binary->end()), binary_on_disk);

  EXPECT_FALSE(resources::find(files, "missing.txt"));
}

}  // namespace
