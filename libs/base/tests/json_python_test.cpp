// Agreement with python3's json module: generated documents, valid and mutated, are
// accepted or refused alike by a whole-text Value read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "base/text.hpp"

namespace qn::json {
namespace {

// Documents without what Python accepts by design: NaN and Infinity, lone
// surrogates, numbers out of range, nesting past the budget.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    return out;
  }

  // One byte deleted, inserted or replaced; the inserted bytes keep numbers short
  // and make no surrogate escape.
  // A mutation can still make an exponent out of range (an "e" inside a long
  // integer); such documents are left out like the generated ones.
  static bool exponent_out_of_range(std::string_view doc) {
    // Scans raw bytes without telling numbers from strings, so text such as "e123" inside a string
    // also drops the document; that costs one document and no correctness. The exponent 1e5 has
    // one digit and stays, 1e500 has three and goes.
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (doc[i] != 'e' && doc[i] != 'E') {
        continue;
      }
      std::size_t j = i + 1;
      j += j < doc.size() && (doc[j] == '+' || doc[j] == '-') ? 1 : 0;
      std::size_t digits = 0;
      for (; j < doc.size() && doc[j] >= '0' && doc[j] <= '9'; ++j) {
        ++digits;
      }
      if (digits >= 3) {
        return true;
      }
    }
    return false;
  }

  // The position may equal the size, which keeps below() from getting zero for an empty document.
  // At that position an insertion appends, while a deletion or replacement leaves the text as it
  // was.
  std::string mutate(std::string doc) {
    // Mostly JSON syntax, so that many mutants stay close to valid. The last three bytes are a raw
    // control character, a UTF-8 lead byte without its continuation, and a byte that UTF-8 never
    // uses.
    static constexpr std::string_view bytes = "{}[],:\" \\0123456789.e-+tnfux\t\n\x01\xc3\xff";
    const std::size_t at = below(doc.size() + 1);
    const char b = bytes[below(bytes.size())];
    switch (below(3)) {
      case 0:
        if (at < doc.size()) {
          doc.erase(at, 1);
        }
        break;
      case 1:
        doc.insert(doc.begin() + static_cast<long>(at), b);
        break;
      default:
        if (at < doc.size()) {
          doc[at] = b;
        }
    }
    return doc;
  }

 private:
  // Uniform in 0 to n - 1. n must be at least 1, since n - 1 would wrap around for zero.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void ws(std::string& out) {
    static constexpr std::string_view spaces[] = {"", "", " ", "\n", "\t", "\r\n"};
    out += spaces[below(std::size(spaces))];
  }

  // Joins zero to four pieces, each a complete escape or a complete UTF-8 sequence, so the string
  // is valid before any mutation.
  void string(std::string& out) {
    static constexpr std::string_view pieces[] = {
        "a",    "Z",       " ",        "\\n",          "\\\"",
        "\\\\", "\\u00e9", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80",
        "\\/",  "\\t"};
    out += '"';
    for (std::size_t n = below(5); n > 0; --n) {
      out += pieces[below(std::size(pieces))];
    }
    out += '"';
  }

  // The last two are the largest unsigned and the smallest signed 64-bit integers, where a reader
  // changes from one number kind to another.
  void number(std::string& out) {
    static constexpr std::string_view numbers[] = {"0",
                                                   "-0",
                                                   "7",
                                                   "-12",
                                                   "3.25",
                                                   "-0.5",
                                                   "1e5",
                                                   "2E-3",
                                                   "6.02e+2",
                                                   "18446744073709551615",
                                                   "-9223372036854775808"};
    out += numbers[below(std::size(numbers))];
  }

  void value(std::string& out, int depth) {
    ws(out);
    // Past depth 5 the draw is limited to cases 0 to 3, which do not recurse. Containers therefore
    // open at depths 0 to 5 only, which bounds the nesting at six levels and ends the recursion.
    switch (depth > 5 ? below(4) : below(6)) {
      case 0:
        out += std::array<std::string_view, 3>{"null", "true", "false"}[below(3)];
        break;
      case 1:
        number(out);
        break;
      case 2:
      case 3:
        string(out);
        break;
      case 4: {
        out += '[';
        const std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) {
          out += i ? "," : "";
          value(out, depth + 1);
        }
        ws(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        const std::size_t n = below(4);
        // Keys are drawn independently, so an object may repeat a key; both sides have to accept
        // that.
        for (std::size_t i = 0; i < n; ++i) {
          out += i ? "," : "";
          ws(out);
          string(out);
          ws(out);
          out += ':';
          value(out, depth + 1);
        }
        ws(out);
        out += '}';
      }
    }
    ws(out);
  }

  std::mt19937 rng_;
};

// Python's verdict on each document: true when json.loads accepts it.
std::vector<bool> python_accepts(const std::vector<std::string>& docs) {
  char dir[] = "/tmp/qn_json_py_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string input = std::string(dir) + "/docs";
  {
    // The inner block closes the stream, so the whole input is on disk before python3 opens it.
    std::ofstream f(input);
    for (const auto& d : docs) {
      // Hex keeps one document per line even when it contains newlines or invalid UTF-8. An
      // emptied document still makes a line, so verdicts stay matched to documents by index.
      f << encode_hex(as_bytes(d)) << '\n';
    }
  }
  // ValueError is the base of both JSONDecodeError and UnicodeDecodeError, so bad syntax and bad
  // UTF-8 both print 0 and the loop goes on to the next line.
  const std::string command =
      "python3 -c 'import json,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  try:\n"
      "    json.loads(bytes.fromhex(line.strip())); print(1)\n"
      "  except ValueError: print(0)\n' " +
      input;
  std::vector<bool> out;
  // If the command cannot run or stops early, the result is shorter than docs, which the caller
  // checks before it compares by index.
  if (FILE* p = popen(command.c_str(), "r")) {
    char line[8];
    while (std::fgets(line, sizeof line, p)) {
      out.push_back(line[0] == '1');
    }
    pclose(p);
  }
  std::remove(input.c_str());
  rmdir(dir);
  return out;
}

TEST(JsonPython, SameVerdictOnGeneratedDocuments) {
  // The seed is new on each run; the trace prints it with a failure, so that the same documents
  // can be generated again.
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  Generator gen(seed);
  std::vector<std::string> docs;
  while (docs.size() < 1500) {
    auto doc = gen.document();
    // Indexes 0, 3, 6 and so on stay unmutated, which gives 500 valid documents out of 1500. A
    // mutant that is left out does not advance the size, so the next attempt is for the same
    // index.
    if (docs.size() % 3 != 0) {
      doc = gen.mutate(doc);
    }
    if (!Generator::exponent_out_of_range(doc)) {
      docs.push_back(std::move(doc));
    }
  }
  const auto verdicts = python_accepts(docs);
  ASSERT_EQ(verdicts.size(), docs.size()) << "python3 did not answer";
  int accepted = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto ours = from_text<Value>(docs[i]);
    accepted += ours ? 1 : 0;
    EXPECT_EQ(ours.has_value(), verdicts[i])
        << debug_str(docs[i]) << " ours: " << (ours ? "ok" : fmt::format("{}", ours.error()));
  }
  // Both kinds occur in numbers.
  EXPECT_GT(accepted, 500);
  EXPECT_LT(accepted, 1400);
}

}  // namespace
}  // namespace qn::json
