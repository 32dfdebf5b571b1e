#include "input.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "error.hpp"
#include "numbers.hpp"

namespace kvtool {
namespace {

std::string LineError(long line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// The bytes of a file descriptor, inflated when they are gzip-compressed.
// Other compressed formats are refused by their magic bytes. A regular file
// must keep its size while it is read: a file cut or grown meanwhile would
// end the series in a cut number, or in a line half written.
class ByteSource {
 public:
  explicit ByteSource(int fd) : fd_(fd) {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      size_ = st.st_size;
    }
  }
  ~ByteSource() {
    if (gzip_) inflateEnd(&z_);
  }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The size of a regular file when it was opened, or -1.
  long long Size() const { return regular_ ? size_ : -1; }

  // Up to `n` bytes into `out`; 0 at the end of the input.
  std::size_t Read(char* out, std::size_t n) {
    if (!started_) Start();
    if (!gzip_) {
      if (raw_used_ < raw_end_) {  // the bytes read to look at the magic
        const std::size_t k = std::min(n, raw_end_ - raw_used_);
        std::memcpy(out, raw_.get() + raw_used_, k);
        raw_used_ += k;
        return k;
      }
      return ReadRaw(out, n);
    }
    return Inflate(out, n);
  }

 private:
  static constexpr std::size_t kRawBytes = 64 * 1024;

  std::size_t ReadRaw(char* out, std::size_t n) {
    if (raw_eof_) return 0;
    for (;;) {
      const ssize_t got = ::read(fd_, out, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw BadInput(std::string("cannot read: ") + std::strerror(errno));
      if (got == 0) {
        raw_eof_ = true;
        CheckSize();
      }
      read_ += got;
      return static_cast<std::size_t>(got);
    }
  }

  void CheckSize() const {
    if (!regular_) return;
    struct stat st;
    const long long now = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (now != size_) {
      throw BadInput("the file changed size while it was read (" + std::to_string(size_) +
                     " bytes when opened, " + std::to_string(read_) + " read, " +
                     std::to_string(now) + " now): read it once it is complete");
    }
  }

  void Start() {
    started_ = true;
    raw_ = std::make_unique_for_overwrite<char[]>(kRawBytes);
    // Enough bytes to tell the formats apart, unless the input is shorter.
    while (raw_end_ < 10) {
      const std::size_t got = ReadRaw(raw_.get() + raw_end_, kRawBytes - raw_end_);
      if (got == 0) break;
      raw_end_ += got;
    }
    const std::string_view head(raw_.get(), raw_end_);
    if (head.starts_with("\x1f\x8b")) {
      gzip_ = true;
      z_ = z_stream{};
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw BadInput("cannot inflate the input");
      z_.next_in = reinterpret_cast<Bytef*>(raw_.get());
      z_.avail_in = static_cast<uInt>(raw_end_);
      return;
    }
    const char* format = nullptr;
    if (head.starts_with("BZh") && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
        head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59") {
      format = "bzip2";
    } else if (head.starts_with(std::string_view("\xfd"
                                                 "7zXZ\0",
                                                 6))) {
      format = "xz";
    } else if (head.starts_with("\x28\xb5\x2f\xfd")) {
      format = "zstd";
    } else if (head.starts_with("PK\x03\x04")) {
      format = "zip";
    }
    if (format != nullptr) {
      throw BadInput(std::string("the input is ") + format +
                     "-compressed: decompress it first (gzip input is read as it is)");
    }
  }

  std::size_t Inflate(char* out, std::size_t n) {
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    while (z_.next_out == reinterpret_cast<Bytef*>(out)) {
      if (z_.avail_in == 0) {
        if (done_) return 0;
        const std::size_t got = ReadRaw(raw_.get(), kRawBytes);
        if (got == 0) {
          if (!member_ended_) throw BadInput("the compressed input is cut short");
          done_ = true;
          return 0;
        }
        z_.next_in = reinterpret_cast<Bytef*>(raw_.get());
        z_.avail_in = static_cast<uInt>(got);
      }
      if (member_ended_) {
        // Another gzip member follows (as `cat a.gz b.gz` makes).
        if (inflateReset(&z_) != Z_OK) throw BadInput("cannot inflate the input");
        member_ended_ = false;
      }
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        member_ended_ = true;
      } else if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        throw BadInput(std::string("the compressed input is damaged (") +
                       (z_.msg != nullptr ? z_.msg : "inflate failed") + ")");
      }
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - out);
  }

  int fd_;
  bool regular_ = false;
  long long size_ = 0, read_ = 0;
  bool started_ = false, raw_eof_ = false;
  std::unique_ptr<char[]> raw_;
  std::size_t raw_end_ = 0, raw_used_ = 0;
  bool gzip_ = false, member_ended_ = false, done_ = false;
  z_stream z_{};
};

// Reads the input one line at a time through a buffer of fixed size, so
// that memory stays bounded whatever the input holds. Lines end in LF, CRLF
// or, where the first line end is a lone CR, in CR.
class LineReader {
 public:
  explicit LineReader(int fd)
      : source_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

  // The next line, without its line end; false at the end of the input.
  // The view stays valid until the next call.
  bool Next(std::string_view& line) {
    for (;;) {
      if (ends_ == Ends::kUnknown) Decide();
      if (ends_ != Ends::kUnknown) {
        const char end = ends_ == Ends::kCr ? '\r' : '\n';
        const char* base = buffer_.get();
        if (const void* at = std::memchr(base + scanned_, end, end_ - scanned_)) {
          const auto i = static_cast<std::size_t>(static_cast<const char*>(at) - base);
          return Take(line, i, i + 1);
        }
        scanned_ = end_;
      }
      if (Length(end_) > kMaxLineBytes) TooLong();
      if (eof_) {
        if (ends_ == Ends::kUnknown) ends_ = Ends::kLf;
        return begin_ < end_ && Take(line, end_, end_);
      }
      Fill();
    }
  }

  long Number() const { return number_; }

  // The size of a regular file when it was opened, or -1.
  long long Size() const { return source_.Size(); }

 private:
  static constexpr std::size_t kReadBytes = 256 * 1024;
  static constexpr std::size_t kBufferBytes = kMaxLineBytes + 1 + kReadBytes;
  enum class Ends { kUnknown, kLf, kCr };

  // The kind of line end, from the first one in the input.
  void Decide() {
    for (std::size_t i = begin_; i < end_; ++i) {
      if (buffer_[i] == '\n') {
        ends_ = Ends::kLf;
        return;
      }
      if (buffer_[i] == '\r') {
        if (i + 1 < end_) {
          ends_ = buffer_[i + 1] == '\n' ? Ends::kLf : Ends::kCr;
        } else if (eof_) {
          ends_ = Ends::kCr;
        }
        return;  // else: the next byte decides
      }
    }
  }

  // The length of the line from begin_ to `end`, a CR before the LF not
  // counted: it is part of the line end.
  std::size_t Length(std::size_t end) const {
    std::size_t stop = end;
    if (ends_ != Ends::kCr && stop > begin_ && buffer_[stop - 1] == '\r') --stop;
    return stop - begin_;
  }

  bool Take(std::string_view& line, std::size_t end, std::size_t next) {
    const std::size_t length = Length(end);
    if (length > kMaxLineBytes) TooLong();
    line = std::string_view(buffer_.get() + begin_, length);
    begin_ = scanned_ = next;
    ++number_;
    return true;
  }

  [[noreturn]] void TooLong() const {
    throw BadInput(LineError(number_ + 1, "longer than " + std::to_string(kMaxLineBytes) +
                                              " bytes (is it a text file?)"));
  }

  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ -= begin_;
      begin_ = 0;
    }
    const std::size_t n = source_.Read(buffer_.get() + end_, kBufferBytes - end_);
    if (n == 0) eof_ = true;
    end_ += n;
  }

  ByteSource source_;
  // Left unfilled: only the pages the input reaches are ever taken.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes
  std::size_t scanned_ = 0;          // no line end in begin_..scanned_
  bool eof_ = false;
  Ends ends_ = Ends::kUnknown;
  long number_ = 0;  // of the last line returned
};

bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

// Splits lines into fields. Fields may be quoted ("" inside quotes is one
// quote); blanks around a field are dropped, a quoted field keeps its own;
// the comment character, when there is one, ends the line outside quotes.
class Splitter {
 public:
  Splitter(Delimiter d, char comment) : d_(d), comment_(comment) {}

  // The fields of `text`; the views stay valid until the next call.
  const std::vector<std::string_view>& Split(std::string_view text, long line) {
    fields_.clear();
    unquoted_.clear();
    unquoted_.reserve(text.size());  // never grows past this: views into it stay valid
    cut_ = std::string_view::npos;
    const bool runs = d_.kind == Delimiter::Kind::kWhitespace;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto skip_blanks = [&] {
      while (i < n && Blank(text[i])) ++i;
    };
    auto stops = [&] { return i == n || Comment(text[i]); };
    for (;;) {
      skip_blanks();
      if (runs && stops()) break;
      std::string_view field;
      if (i < n && text[i] == '"') {
        const std::size_t from = unquoted_.size();
        for (++i;;) {
          if (i == n) throw BadInput(LineError(line, "unterminated quote: " + Quote(text)));
          const char c = text[i++];
          if (c != '"') {
            unquoted_ += c;
          } else if (i < n && text[i] == '"') {
            unquoted_ += '"';
            ++i;
          } else {
            break;
          }
        }
        field = std::string_view(unquoted_).substr(from);
        const std::size_t closed = i;
        skip_blanks();
        const bool ends = stops() || (runs ? i > closed : text[i] == d_.character);
        if (!ends) throw BadInput(LineError(line, "text after a closing quote: " + Quote(text)));
      } else {
        const std::size_t start = i;
        while (!stops() && (runs ? !Blank(text[i]) : text[i] != d_.character)) ++i;
        std::size_t end = i;
        while (end > start && Blank(text[end - 1])) --end;
        field = text.substr(start, end - start);
      }
      fields_.push_back(field);
      if (stops()) break;
      if (!runs) ++i;  // past the delimiter
    }
    if (i < n) cut_ = i;
    return fields_;
  }

  // Where the comment character cut the last line split, or npos.
  std::size_t Cut() const { return cut_; }

  // The field of `text` when it is one number and nothing else (as most
  // lines of a one-column file are): a number holds no quote, delimiter or
  // blank, so it needs no splitting; what Split would give, found faster.
  // False for anything else, and when the comment character could be part
  // of a number.
  bool PlainNumber(std::string_view text, double& value) const {
    if (comment_ != 0 && (std::isalnum(static_cast<unsigned char>(comment_)) || comment_ == '+' ||
                          comment_ == '-' || comment_ == '.')) {
      return false;
    }
    std::size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) ++begin;
    while (end > begin && Blank(text[end - 1])) --end;
    return begin < end && ParseNumber(text.substr(begin, end - begin), value) == NumberStatus::kOk;
  }

 private:
  bool Blank(char c) const {
    return c == ' ' ||
           (c == '\t' && !(d_.kind == Delimiter::Kind::kCharacter && d_.character == '\t'));
  }
  bool Comment(char c) const { return comment_ != 0 && c == comment_; }

  Delimiter d_;
  char comment_;
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // the text of quoted fields
  std::size_t cut_ = std::string_view::npos;
};

const char* DelimiterName(char c) {
  switch (c) {
    case ',':
      return "\",\"";
    case ';':
      return "\";\"";
    case '\t':
      return "tab";
    default:
      return "?";
  }
}

// The delimiter of the first line: whichever of comma, semicolon and tab it
// holds most often outside quotes and comments; with none of them, runs of
// blanks if it has several blank-separated fields; else a comma (the line
// has one field).
Delimiter Detect(std::string_view text, long line, char comment) {
  bool quoted = false;
  std::size_t body = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (comment != 0 && text[i] == comment && !quoted) {
      body = i;
      break;
    }
  }
  const std::string_view t = TrimBlanks(text.substr(0, body));
  const char candidates[] = {',', ';', '\t'};
  std::size_t counts[3] = {0, 0, 0};
  bool blank = false;
  quoted = false;
  for (const char c : t) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    for (int k = 0; k < 3; ++k) counts[k] += c == candidates[k];
    blank = blank || c == ' ';
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  Delimiter d;
  if (counts[best] == 0) {
    d.kind = blank ? Delimiter::Kind::kWhitespace : Delimiter::Kind::kCharacter;
    return d;
  }
  for (int k = 0; k < 3; ++k) {
    if (k != best && counts[k] == counts[best]) {
      throw BadInput(LineError(line, std::string("it holds ") + DelimiterName(candidates[best]) +
                                         " and " + DelimiterName(candidates[k]) +
                                         " as often: choose the delimiter with --delimiter"));
    }
  }
  d.kind = Delimiter::Kind::kCharacter;
  d.character = candidates[best];
  return d;
}

bool IsMissing(std::string_view f) {
  for (const char* marker : {"", "NA", "N/A", "n/a", "<NA>", "null", "NULL", "None"}) {
    if (f == marker) return true;
  }
  return false;
}

bool IsNumber(std::string_view f) {
  double ignored = 0.0;
  return ParseNumber(f, ignored) == NumberStatus::kOk;
}

// A name, in a header: neither a number in any spelling nor a missing value.
bool IsName(std::string_view f) {
  return !IsMissing(f) && !LooksLikeNumber(f);
}

// For a text that would be a number with a decimal point for its comma.
std::string DecimalCommaHint(std::string_view f) {
  const auto comma = f.find(',');
  if (comma == std::string_view::npos || f.find(',', comma + 1) != std::string_view::npos) {
    return "";
  }
  std::string dotted(f);
  dotted[comma] = '.';
  return IsNumber(dotted) ? " (a decimal comma? numbers take a decimal point)" : "";
}

// For a first line that looks like a comment when no comment character was
// given.
std::string CommentHint(std::string_view line, char comment) {
  const std::string_view t = TrimBlanks(line);
  if (comment != 0 || t.empty() || (t[0] != '#' && t[0] != '%' && t[0] != ';')) return "";
  return std::string(" (a comment? --comment '") + t[0] + "' skips lines that start with it)";
}

// The names of a header for a message: the first 20 of them.
std::string ListNames(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 20;
  std::string list;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    list += (i > 0 ? ", " : "") + Quote(names[i]);
  }
  if (names.size() > kShown) list += ", ... (" + std::to_string(names.size()) + " in all)";
  return list;
}

// The position (from 0) of the column `choice` names in the first line.
std::size_t FindColumn(const ColumnChoice& choice, const char* option, const char* number_option,
                       const std::vector<std::string>& first, bool header, long line,
                       std::string_view text) {
  const std::size_t fields = first.size();
  if (choice.name.empty()) {
    const auto index = static_cast<std::size_t>(choice.number - 1);
    if (index >= fields) {
      throw BadInput(LineError(line, std::string(number_option) + " " +
                                         std::to_string(choice.number) + ": the line has " +
                                         Count(fields, "field", "fields") + ": " + Quote(text)));
    }
    return index;
  }
  if (!header) {
    throw BadInput(
        LineError(line, std::string(option) + " " + Quote(choice.name) +
                            " names a header's column, and the file has no header (line " +
                            std::to_string(line) + " is data" +
                            (fields > 1 ? ", --no-header" : ": a number") + "): choose it with " +
                            number_option + " N"));
  }
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < fields; ++k) {
    if (first[k] == choice.name) found.push_back(k);
  }
  if (found.empty()) {
    // A number that could be a position: say how to give one.
    const bool digits = !choice.name.empty() && choice.name.size() < 10 &&
                        choice.name.find_first_not_of("0123456789") == std::string::npos &&
                        std::stoul(choice.name) >= 1 && std::stoul(choice.name) <= fields;
    throw BadInput(LineError(line, "no column named " + Quote(choice.name) +
                                       " in the header (its columns: " + ListNames(first) + ")" +
                                       (digits ? std::string("; a column by its position is ") +
                                                     number_option + " " + choice.name
                                               : "")));
  }
  if (found.size() > 1) {
    std::string where;
    for (std::size_t k = 0; k < found.size(); ++k) {
      where += (k == 0                  ? ""
                : k + 1 == found.size() ? " and "
                                        : ", ") +
               std::to_string(found[k] + 1);
    }
    throw BadInput(LineError(line, "the header names " + Count(found.size(), "column", "columns") +
                                       " " + Quote(choice.name) + " (columns " + where +
                                       "): choose one with " + number_option + " N"));
  }
  return found[0];
}

// Where a comment cut a line, for a message about that line.
std::string CommentCut(char comment, std::size_t cut) {
  if (cut == std::string_view::npos) return "";
  return ", cut by the comment character " + Quote(std::string_view(&comment, 1)) + " at byte " +
         std::to_string(cut + 1);
}

// The chosen column of one file, with what its messages need.
class ColumnReader {
 public:
  ColumnReader(Input& input, Missing missing, char comment)
      : input_(input), missing_(missing), comment_(comment) {}

  void Choose(std::size_t index, std::size_t fields, std::string name) {
    index_ = index;
    fields_ = fields;
    name_ = std::move(name);
  }

  // The value of a row: `field`, or nothing where the row is too short to
  // hold the column (`cut` says where a comment cut it, or npos).
  void Take(const std::string_view* field, long line, std::size_t cut) {
    double v = 0.0;
    const std::string_view text = field != nullptr ? *field : std::string_view();
    switch (field != nullptr ? ParseNumber(text, v) : NumberStatus::kNotANumber) {
      case NumberStatus::kOk:
        break;
      case NumberStatus::kOutOfRange:
        throw BadInput(Where(line) + "out of the range of a double: " + Quote(text) + Cut(cut));
      case NumberStatus::kNotANumber:
        if (field != nullptr && !IsMissing(text)) {
          throw BadInput(Where(line) + "not a number: " + Quote(text) + DecimalCommaHint(text) +
                         Cut(cut));
        }
        if (missing_ == Missing::kError) {
          const std::string what = field != nullptr ? "missing value " + Quote(text)
                                                    : "missing value: the row ends before column " +
                                                          std::to_string(index_ + 1);
          throw BadInput(Where(line) + what + Cut(cut) +
                         " (--missing nan reads missing values as NaN, --missing omit leaves "
                         "them out)");
        }
        if (missing_ == Missing::kOmit) {
          input_.holes.push_back(input_.rows++);
          return;
        }
        v = std::nan("");
        ++input_.missing_as_nan;
        break;
    }
    Add(v, line);
  }

  // A value read.
  void Add(double v, long line) {
    if (!std::isfinite(v) && input_.non_finite++ == 0) {
      input_.first_non_finite_index = input_.values.size();
      input_.first_non_finite_line = line;
    }
    input_.values.push_back(v);
    ++input_.rows;
  }

 private:
  std::string Where(long line) const {
    std::string where = "line " + std::to_string(line);
    if (fields_ > 1) {
      where += ", column " + std::to_string(index_ + 1);
      if (!name_.empty()) where += " (" + Quote(name_) + ")";
    }
    return where + ": ";
  }

  std::string Cut(std::size_t cut) const { return CommentCut(comment_, cut); }

  Input& input_;
  Missing missing_;
  char comment_;
  std::size_t index_ = 0, fields_ = 1;
  std::string name_;
};

}  // namespace

bool LooksLikeNumber(std::string_view f) {
  f = TrimBlanks(f);
  double ignored = 0.0;
  if (ParseNumber(f, ignored) != NumberStatus::kNotANumber) return true;
  // A sign: '+', '-' or U+2212 MINUS SIGN.
  if (f.starts_with("\xe2\x88\x92")) {
    f.remove_prefix(3);
  } else if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    f.remove_prefix(1);
  }
  bool digit = false;
  if (f.size() > 2 && f[0] == '0' && (f[1] | 0x20) == 'x') {  // hexadecimal
    for (const char c : f.substr(2)) {
      const bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (!hex && c != '.' && (c | 0x20) != 'p' && c != '+' && c != '-') return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < f.size(); ++i) {
    const auto c = static_cast<unsigned char>(f[i]);
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (f.substr(i).starts_with("\xe2\x88\x92")) {
      i += 2;
    } else if (std::string_view(".,+-_' eEdD").find(static_cast<char>(c)) ==
                   std::string_view::npos &&
               c >= 0x20 && c != 0x7f) {
      return false;
    }
  }
  return digit;
}

Input ReadSeries(int fd, const InputOptions& options) {
  Input input;
  LineReader lines(fd);
  std::string_view text;
  const char comment = options.comment;
  auto skipped = [comment](std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    return t.empty() || (comment != 0 && t[0] == comment);
  };

  // The first line that is not blank or a comment.
  long line = 0;
  for (;;) {
    if (!lines.Next(text)) return input;
    line = lines.Number();
    if (line == 1) {
      if (text.starts_with("\xef\xbb\xbf")) {
        text.remove_prefix(3);
      } else if (text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff")) {
        throw BadInput(LineError(line, "the input is UTF-16 text; give it as UTF-8"));
      }
    }
    if (!skipped(text)) break;
  }

  const Delimiter delimiter = options.delimiter.kind == Delimiter::Kind::kDetect
                                  ? Detect(text, line, comment)
                                  : options.delimiter;
  Splitter splitter(delimiter, comment);
  std::vector<std::string> first;
  for (const auto f : splitter.Split(text, line)) first.emplace_back(f);
  const std::size_t fields = first.size();
  const std::string first_text(text);

  // The header: the first line of a file of several columns (as pandas
  // reads one); in a file of one column, a first line that is a name, or
  // the name the column is chosen by.
  bool header = false;
  if (!options.no_header) {
    header = fields > 1 || IsName(first[0]) || first[0] == options.column.name;
  }
  if (!options.column.Given() && fields > 1) {
    throw BadInput(
        LineError(line, std::to_string(fields) + " columns" +
                            (header ? " (" + ListNames(first) + ")" : ": " + Quote(first_text)) +
                            ": choose one with --column NAME or --column-number N" +
                            DecimalCommaHint(first_text) + CommentHint(first_text, comment)));
  }
  const std::size_t index = options.column.Given()
                                ? FindColumn(options.column, "--column", "--column-number", first,
                                             header, line, first_text)
                                : 0;
  std::size_t key = 0;
  input.has_key = options.key.Given();
  if (input.has_key) {
    key = FindColumn(options.key, "--key", "--key-number", first, header, line, first_text);
    input.key_name = header ? first[key] : "key";
  }
  input.column_number = static_cast<int>(index + 1);
  if (header) {
    input.column_name = first[index];
    const std::string taken = "line " + std::to_string(line) + " taken as the header";
    if (fields == 1) {
      input.notes.push_back(taken + " (" + Quote(first[0]) + ")");
    } else if (std::none_of(first.begin(), first.end(),
                            [](const std::string& f) { return IsName(f); })) {
      input.notes.push_back(taken + ", though it holds no name (" + ListNames(first) +
                            "); --no-header reads it as data");
    }
  }

  ColumnReader reader(input, options.missing, comment);
  reader.Choose(index, fields, header ? first[index] : std::string());
  auto take = [&](const std::vector<std::string_view>& row, long n) {
    reader.Take(index < row.size() ? &row[index] : nullptr, n, splitter.Cut());
    if (input.has_key) input.keys.Add(key < row.size() ? row[key] : std::string_view());
  };
  if (!header) {
    std::vector<std::string_view> row(first.begin(), first.end());
    take(row, line);
  }
  const std::string where_fields =
      header ? " where the header (line " + std::to_string(line) + ") has " + std::to_string(fields)
             : " where the first row (line " + std::to_string(line) + ") has " +
                   std::to_string(fields);

  // Room for the values of a regular file, reserved once (a line holds two
  // bytes at least): pages never written to are never taken, and the
  // series is not copied as it grows. Without room to reserve, it grows.
  if (lines.Size() > 0) {
    try {
      input.values.reserve(std::min<std::size_t>(static_cast<std::size_t>(lines.Size()) / 2 + 1,
                                                 std::size_t{1} << 27));
    } catch (const std::bad_alloc&) {
    }
  }
  const bool one_field = fields == 1 && !input.has_key;
  double number = 0.0;
  while (lines.Next(text)) {
    if (one_field && splitter.PlainNumber(text, number)) {
      reader.Add(number, lines.Number());
      continue;
    }
    if (skipped(text)) continue;
    const long n = lines.Number();
    const std::vector<std::string_view>& row = splitter.Split(text, n);
    if (row.size() > fields) {
      // Under a one-field first line, a comma in a number splits it.
      const std::string hint = fields == 1 ? DecimalCommaHint(TrimBlanks(text)) : "";
      throw BadInput(LineError(
          n, Count(row.size(), "field", "fields") + where_fields + ": " + Quote(text) + hint));
    }
    take(row, n);
  }
  return input;
}

}  // namespace kvtool
