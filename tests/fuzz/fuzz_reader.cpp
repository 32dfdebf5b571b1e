// Fuzz target of the tool's reader: bytes become a file the reader reads,
// either as they are or as a table built from them, and what it makes of
// the file is checked.
//
// The first byte chooses:
//   even  the rest is the file itself, read under options from the second
//         byte (delimiter, header, comment, missing values, a column by
//         name or number) and from the first byte's other bits (a decimal
//         comma, a thousands separator, the spellings of missing values). The reader must refuse it cleanly (bad input,
//         a message on one line) or read a series that is consistent (as
//         many rows as values and holes, holes ascending, keys per row).
//   odd   a table is built from the rest: its shape (columns, header,
//         delimiter, byte-order mark, line ends, quoting) from the next
//         bytes, then one number per cell, its binary64 bits from 8 bytes
//         and its spelling from one more. The reader must read the chosen
//         column, every value the same bits as strtod gives for its text,
//         or refuse a number beyond the range of a double.
//
// scripts/stages/50-fuzz.sh runs it beside the library's target. By hand:
//   cmake --preset fuzz && cmake --build --preset fuzz
//   build/fuzz/tests/fuzz/kestravol_fuzz_reader -max_total_time=600 /tmp/corpus
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error.hpp"
#include "input.hpp"

namespace {

// A finding: print it and stop, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_reader: %s\n", what.c_str());
  std::abort();
}

// The bytes, front to back; a missing byte reads as 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t Next64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | Next();
    return v;
  }
  bool Done() const { return at_ >= size_; }
  const std::uint8_t* Rest() const { return data_ + at_; }
  std::size_t Left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// A file holding `text`, at its start, for the reader.
int FileOf(const std::string& text) {
  const int fd = memfd_create("fuzz_reader", 0);
  if (fd < 0) Fail("memfd_create failed");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) Fail("write failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Reads `text`; false when the reader refused it (cleanly, or the target
// stops).
bool Read(const std::string& text, const kvtool::InputOptions& options, kvtool::Input& input) {
  const int fd = FileOf(text);
  try {
    input = kvtool::ReadSeries(fd, options);
    ::close(fd);
    return true;
  } catch (const kvtool::ToolError& e) {
    ::close(fd);
    const std::string message = e.what();
    if (e.Status() != kvtool::kStatusBadInput) Fail("refused with status " + message);
    if (message.empty()) Fail("refused without a message");
    for (const char c : message) {
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control byte in: " + message);
    }
    return false;
  }
}

void CheckConsistent(const kvtool::Input& input) {
  if (input.values.size() + input.holes.size() != input.rows) Fail("rows and values disagree");
  for (std::size_t i = 0; i < input.holes.size(); ++i) {
    if (input.holes[i] >= input.rows || (i > 0 && input.holes[i] <= input.holes[i - 1])) {
      Fail("holes out of order");
    }
  }
  if (input.has_key && input.keys.Size() != input.rows) Fail("a key missing");
  std::size_t non_finite = 0;
  for (const double v : input.values) non_finite += !std::isfinite(v);
  if (non_finite != input.non_finite) Fail("non-finite values miscounted");
}

void RawFile(Bytes& b, std::uint8_t first) {
  const std::uint8_t o = b.Next();
  kvtool::InputOptions options;
  // The spelling of numbers, as the command line allows it: the decimal
  // mark, the thousands separator and the delimiter all differ.
  const bool comma = (first & 2) != 0 && (o & 7) != 4;  // not with --delimiter ,
  if (comma) options.decimal = ',';
  if ((first & 4) != 0) options.thousands = comma ? '.' : ((o & 7) == 3 ? '\'' : ' ');
  options.default_missing = (first & 8) == 0;
  if ((first & 16) != 0) options.na_values = {"-999", "n.d.", ""};
  constexpr char kDelimiters[] = {',', ';', '\t', '|'};
  switch (o & 7) {
    case 0:
    case 1:
    case 2:
      break;  // detected
    case 3:
      options.delimiter.kind = kvtool::Delimiter::Kind::kWhitespace;
      break;
    default:
      options.delimiter.kind = kvtool::Delimiter::Kind::kCharacter;
      options.delimiter.character = kDelimiters[o & 3];
  }
  options.no_header = (o & 8) != 0;
  options.comment = (o & 16) != 0 ? '#' : 0;
  options.missing = static_cast<kvtool::Missing>((o >> 5) % 3);
  if ((o & 0x80) != 0) {
    options.column.number = 1 + (b.Next() & 3);
    if ((o & 0x40) != 0) options.key.number = 1;
  }
  const std::string text(reinterpret_cast<const char*>(b.Rest()), b.Left());
  kvtool::Input input;
  if (Read(text, options, input)) CheckConsistent(input);
}

// The text of `v` in one of several spellings, all of which strtod reads
// (a NaN as a missing value, which the table's reading makes NaN).
std::string Spell(double v, std::uint8_t how) {
  // NaN is a missing value, in two of pandas' spellings of one.
  if (std::isnan(v)) return how % 2 == 0 ? "nan" : "NaN";
  char buf[64];
  switch (how % 6) {
    case 0:
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    case 1:
      std::snprintf(buf, sizeof buf, "%.17g", v);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%.*e", how / 6 % 20, v);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "%.*f", how / 6 % 8, v);
      break;
    case 4:
      std::snprintf(buf, sizeof buf, "%.3E", v);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%+.9g", v);
      break;
  }
  std::string s = buf;
  if (how >= 0xc0 && std::isfinite(v)) s = " " + s + " ";  // blanks around a field
  return s;
}

void BuiltTable(Bytes& b) {
  const std::uint8_t shape = b.Next(), more = b.Next();
  const int columns = 1 + shape % 4;
  const int chosen = (shape >> 2) % columns;
  const bool header = (shape & 0x10) != 0;
  const bool bom = (shape & 0x20) != 0;
  const char* const kEnds[] = {"\n", "\r\n", "\r", "\n"};
  const char* end = kEnds[shape >> 6];
  constexpr char kDelimiters[] = {',', ';', '\t', ' '};
  const char delimiter = kDelimiters[more & 3];
  const bool quoted = (more & 4) != 0 && delimiter != ' ';
  const bool final_end = (more & 8) != 0;

  std::string text = bom ? "\xef\xbb\xbf" : "";
  if (header) {
    for (int c = 0; c < columns; ++c) {
      text += (c > 0 ? std::string(1, delimiter) : "") + "c" + std::to_string(c);
    }
    text += end;
  }
  std::vector<double> expected;
  bool out_of_range = false;
  int rows = 0;
  while (!b.Done() && rows < 64) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
      const double v = std::bit_cast<double>(b.Next64());
      std::string cell = Spell(v, b.Next());
      if (delimiter == ' ') {
        while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      }
      if (c == chosen) {
        const std::string bare = cell.substr(
            cell.find_first_not_of(' ') == std::string::npos ? 0 : cell.find_first_not_of(' '));
        const double read = std::isnan(v) ? std::nan("") : std::strtod(bare.c_str(), nullptr);
        // strtod gives an infinity for a finite spelling beyond the range.
        if (std::isinf(read) && !std::isinf(v)) out_of_range = true;
        expected.push_back(read);
      }
      if (quoted) {  // blanks around a field go outside its quotes, which keep their own
        const std::size_t from = cell.find_first_not_of(' '), to = cell.find_last_not_of(' ');
        cell = cell.substr(0, from) + "\"" + cell.substr(from, to - from + 1) + "\"" +
               cell.substr(to + 1);
      }
      line += (c > 0 ? std::string(1, delimiter) : "") + cell;
    }
    ++rows;
    text += line;
    if (!b.Done() || final_end) text += end;
  }
  kvtool::InputOptions options;
  options.no_header = !header;
  options.missing = kvtool::Missing::kNan;
  if (columns > 1) options.column.number = chosen + 1;
  kvtool::Input input;
  const bool read = Read(text, options, input);
  if (out_of_range) {
    if (read) Fail("a number beyond the range read");
    return;
  }
  if (!read) Fail("a table refused:\n" + text);
  CheckConsistent(input);
  if (input.values.size() != expected.size()) Fail("wrong count in:\n" + text);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(input.values[i]) !=
        std::bit_cast<std::uint64_t>(expected[i])) {
      Fail("value " + std::to_string(i) + " differs from strtod's in:\n" + text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  const std::uint8_t first = b.Next();
  if ((first & 1) == 0) {
    RawFile(b, first);
  } else {
    BuiltTable(b);
  }
  return 0;
}
