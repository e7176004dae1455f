/*
 * Checks address-to-country lookups in a packed table of address ranges, first on a small block
 * built by hand and then on the built-in one. The synthetic block goes through a fixture that
 * encodes its records, and is also cut short to show that a lookup stays within the bytes it was
 * given. The built-in block is walked record by record for order and agreement with its header,
 * then compared row by row with the text data it is expected to match.
 */
#include "engine/geoip.hpp"

#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytes.hpp"

namespace qn::engine {
namespace {

std::uint32_t ip(const char* text) { return asio::ip::make_address_v4(text).to_uint(); }

// Packs the two letters as the record stores them, first letter high: "CN" is 0x43 and 0x4E,
// giving 0x434E. The array parameter takes two letters and the terminator, so a literal of another
// length does not compile.
std::uint16_t code(const char (&cc)[3]) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(cc[0]) << 8 |
                                    static_cast<unsigned char>(cc[1]));
}

// Both ends belong to the range.
struct Record {
  const char* first;
  const char* last;
  std::uint16_t code;
};

// Writes the four magic bytes and a big-endian record count, then for each record the first
// address at offset 0, the last at 4 and the code at 8. The write position is an offset, not a
// pointer, because resize may move the buffer.
Bytes make_block(const std::vector<Record>& records) {
  Bytes out = {'G', 'E', 'O', '1', 0, 0, 0, 0};
  store_be32(out.data() + 4, static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) {
    const std::size_t at = out.size();
    out.resize(at + GeoIpTable::kRecordSize);
    store_be32(out.data() + at, ip(r.first));
    store_be32(out.data() + at + 4, ip(r.last));
    store_be16(out.data() + at + 8, r.code);
  }
  return out;
}

class SyntheticBlock : public ::testing::Test {
 protected:
  // Ascending and disjoint, as the lookup needs. The first two ranges touch, and the others leave
  // gaps for the misses to fall into.
  const std::vector<Record> records_ = {
      {"1.0.1.0", "1.0.1.255", code("CN")},
      {"1.0.2.0", "1.0.3.255", code("CN")},
      {"1.0.8.0", "1.0.15.255", code("RU")},
      {"128.0.1.0", "128.0.1.255", code("AE")},
      {"200.0.0.0", "200.0.0.255", 0},  // no country
      {"255.255.255.0", "255.255.255.255", code("TM")},
  };
  // Built from records_, so it must stay declared after it: members are initialised in declaration
  // order.
  const Bytes block_ = make_block(records_);
};

TEST_F(SyntheticBlock, Lookups) {
  const GeoIpTable table(block_, static_cast<std::uint32_t>(records_.size()));
  struct Case {
    const char* address;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {
      {"0.0.0.0", std::nullopt},         {"1.0.0.255", std::nullopt},  // before the first record
      {"1.0.1.0", code("CN")},           {"1.0.1.255", code("CN")},
      {"1.0.2.0", code("CN")},           {"1.0.4.0", std::nullopt},  // gap after a record
      {"1.0.7.255", std::nullopt},       {"1.0.8.0", code("RU")},
      {"1.0.15.255", code("RU")},        {"1.0.16.0", std::nullopt},
      {"127.255.255.255", std::nullopt}, {"128.0.1.0", code("AE")},  // unsigned comparison
      {"128.0.1.255", code("AE")},       {"128.0.2.0", std::nullopt},
      {"200.0.0.7", std::nullopt},  // code 0/0
      {"255.255.254.255", std::nullopt}, {"255.255.255.0", code("TM")},
      {"255.255.255.255", code("TM")},  // the last record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(table.lookup(ip(c.address)), c.want);
  }
}

TEST_F(SyntheticBlock, ReadsStopAtTheEndOfATruncatedBlock) {
  const auto count = static_cast<std::uint32_t>(records_.size());
  // With six records, this skips the header and five records to reach the start of the sixth.
  const std::size_t last_record = GeoIpTable::kHeaderSize + GeoIpTable::kRecordSize * (count - 1);
  // Cut inside the last record's last address, and inside its code.
  for (const std::size_t keep : {last_record + 6, last_record + 9}) {
    SCOPED_TRACE(keep);
    // A copy of exactly that size, so that the sanitizer sees any read past it.
    const Bytes cut(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(keep));
    // The count still claims all six records, so only a check against the byte length can stop the
    // read. The cut record gives no country, while the third one, which is whole, is still found.
    const GeoIpTable table(cut, count);
    EXPECT_EQ(table.lookup(ip("255.255.255.255")), std::nullopt);
    EXPECT_EQ(table.lookup(ip("1.0.8.1")), code("RU"));
  }
  // A header that claims far more records than there are.
  const Bytes header_only(block_.begin(), block_.begin() + GeoIpTable::kHeaderSize);
  const GeoIpTable claims_many(header_only, 1'000'000);
  EXPECT_EQ(claims_many.lookup(ip("1.0.1.0")), std::nullopt);
  EXPECT_EQ(claims_many.lookup(0), std::nullopt);
  EXPECT_EQ(GeoIpTable({}, 0).lookup(ip("1.0.1.0")), std::nullopt);
}

const std::set<std::string> kCountries = {"AE", "BY", "CN", "CU", "IR",
                                          "MM", "RU", "SA", "TM", "VN"};

TEST(BuiltInBlock, HeaderAndRecordsAgree) {
  const GeoIpTable& table = GeoIpTable::global();
  // Each call must return the same object, not a fresh copy.
  EXPECT_EQ(&table, &GeoIpTable::global());
  const auto bytes = table.bytes();
  // Fatal, since the header reads below would run past a shorter block.
  ASSERT_GE(bytes.size(), GeoIpTable::kHeaderSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "GEO1");
  EXPECT_EQ(load_be32(bytes.data() + 4), table.count());
  // An exact size rules out trailing bytes and also keeps each record read in the loop in bounds.
  ASSERT_EQ(bytes.size(), GeoIpTable::kHeaderSize + GeoIpTable::kRecordSize * table.count());
  ASSERT_GT(table.count(), 0u);

  // Empty before the first record. A plain zero would not do, as it would reject a first range
  // that starts at address 0.
  std::optional<std::uint32_t> previous_last;
  for (std::uint32_t i = 0; i < table.count(); ++i) {
    const std::uint8_t* r = bytes.data() + GeoIpTable::kHeaderSize + GeoIpTable::kRecordSize * i;
    const std::uint32_t first = load_be32(r), last = load_be32(r + 4);
    const std::uint16_t cc = load_be16(r + 8);
    SCOPED_TRACE(::testing::Message() << "record " << i);
    ASSERT_TRUE(kCountries.contains(std::string{static_cast<char>(r[8]), static_cast<char>(r[9])}));
    ASSERT_LE(first, last);
    // Strictly less: a range starting on the previous one's last address would overlap it.
    ASSERT_TRUE(!previous_last || *previous_last < first);
    previous_last = last;
    ASSERT_EQ(table.lookup(first), cc);
    ASSERT_EQ(table.lookup(last), cc);
  }
}

// The generator kept every row of the ten countries of the source export, and
// only those.
TEST(BuiltInBlock, MatchesTheSourceData) {
  std::ifstream source(QN_GEOIP_SOURCE);
  ASSERT_TRUE(source) << QN_GEOIP_SOURCE;
  const GeoIpTable& table = GeoIpTable::global();
  std::uint32_t kept = 0, others = 0;
  std::string line;
  while (std::getline(source, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::istringstream fields(line);
    std::uint32_t first = 0, last = 0;
    char comma1 = 0, comma2 = 0;
    std::string cc;
    fields >> first >> comma1 >> last >> comma2 >> cc;
    ASSERT_EQ(comma1, ',') << line;
    SCOPED_TRACE(line);
    if (kCountries.contains(cc)) {
      ++kept;
      const std::uint16_t want = static_cast<std::uint16_t>(cc[0] << 8 | cc[1]);
      ASSERT_EQ(table.lookup(first), want);
      ASSERT_EQ(table.lookup(last), want);
    } else {
      ++others;
      // One address is enough here: a row of another country must not fall into a kept range.
      ASSERT_EQ(table.lookup(first), std::nullopt);
    }
  }
  // One record for each kept row; joining neighbouring rows of one country would make the table's
  // count smaller.
  EXPECT_EQ(kept, table.count());
  // Without rows of other countries, the check for absent addresses would never have run.
  EXPECT_GT(others, 0u);
}

}  // namespace
}  // namespace qn::engine
