/*
 * Turns a stream of bytes into lines, lines into records and records into fields. LineReader hands
 * out views into one fixed buffer that it refills as it goes, so a line must be used or copied
 * before the next call to Next. Record pulls further lines from the reader when a quoted field is
 * still open at the end of a line, and Split then cuts the joined text into fields. Continue and
 * Split apply the same quoting rules in separate code, so a change to one must be matched in the
 * other. Detect works out, from a single line, the kind of Delimiter a Splitter is built with.
 */
#include "lines.hpp"

#include <cctype>
#include <cstring>

#include "error.hpp"
#include "numbers.hpp"

namespace kvtool {
namespace {

constexpr std::size_t kReadBytes = 256 * 1024;
// Room for the longest line, one CR that Length does not count, and a full read. Next refuses an
// overlong line before it calls Fill, so once the unread bytes are moved to the front at least
// kReadBytes are free.
constexpr std::size_t kBufferBytes = kMaxLineBytes + 1 + kReadBytes;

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

}  // namespace

std::string LineError(long line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsSpaceOrTab(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceOrTab(s.back())) s.remove_suffix(1);
  return s;
}

LineReader::LineReader(int fd)
    : source_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {}

bool LineReader::Next(std::string_view& line) {
  for (;;) {
    // While the kind is unknown, scanned_ stays at the start of the line, so the search below
    // still covers the whole of it once the kind is settled.
    if (ends_ == Ends::kUnknown) Decide();
    if (ends_ != Ends::kUnknown) {
      const char end = ends_ == Ends::kCr ? '\r' : '\n';
      const char* base = buffer_.get();
      if (const void* at = std::memchr(base + scanned_, end, end_ - scanned_)) {
        const auto i = static_cast<std::size_t>(static_cast<const char*>(at) - base);
        return Take(line, i, i + 1);
      }
      // These bytes hold no line end, so after the next Fill the search resumes here instead of
      // rereading a long line from its start.
      scanned_ = end_;
    }
    if (Length(end_) > kMaxLineBytes) TooLong();
    if (eof_) {
      if (ends_ == Ends::kUnknown) ends_ = Ends::kLf;
      // A last line without a line end still counts. Input that ends in a line end leaves begin_
      // at end_, and no empty line is made up after it.
      return begin_ < end_ && Take(line, end_, end_);
    }
    Fill();
  }
}

// The kind of line end, from the first one in the input.
void LineReader::Decide() {
  for (std::size_t i = begin_; i < end_; ++i) {
    if (buffer_[i] == '\n') {
      ends_ = Ends::kLf;
      return;
    }
    if (buffer_[i] == '\r') {
      if (i + 1 < end_) {
        // CRLF is handled as LF, with Length dropping the CR. A CR that is the last byte read so
        // far leaves the kind open until Fill brings another byte or finds the end.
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
std::size_t LineReader::Length(std::size_t end) const {
  std::size_t stop = end;
  if (ends_ != Ends::kCr && stop > begin_ && buffer_[stop - 1] == '\r') --stop;
  return stop - begin_;
}

bool LineReader::Take(std::string_view& line, std::size_t end, std::size_t next) {
  const std::size_t length = Length(end);
  if (length > kMaxLineBytes) TooLong();
  line = std::string_view(buffer_.get() + begin_, length);
  // Only the offsets move, so the bytes behind the view stay in place until Fill shifts the
  // buffer.
  begin_ = scanned_ = next;
  ++number_;
  return true;
}

void LineReader::TooLong() const {
  throw BadInput(LineError(
      number_ + 1, "longer than " + std::to_string(kMaxLineBytes) + " bytes (is it a text file?)"));
}

void LineReader::Fill() {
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

// The comment character could be part of a number: every line is split.
Splitter::Splitter(Delimiter d, char comment)
    : d_(d),
      comment_(comment),
      plain_(comment == 0 ||
             !(std::isalnum(static_cast<unsigned char>(comment)) || comment == '+' ||
               comment == '-' || comment == '.' || comment == ',')) {}

// Where a line leaves the quoting, the rules of Split followed: a quote
// opens a field only at its start, "" inside quotes is a quote, a comment
// outside quotes ends the line.
Splitter::Scan Splitter::Continue(std::string_view text, Scan s) const {
  for (const char c : text) {
    switch (s) {
      case Scan::kDone:
        return s;
      // The previous character was a quote inside quotes, and only this one tells what it meant.
      // In "a""b" the second quote is followed by another, so the field goes on; in "a",b it is
      // followed by a comma, which closes the field and is then handled below as an ordinary
      // character.
      case Scan::kQuote:
        if (c == '"') {
          s = Scan::kQuoted;
          continue;
        }
        s = Scan::kAfterQuote;
        break;
      case Scan::kQuoted:
        if (c == '"') s = Scan::kQuote;
        continue;
      default:
        break;
    }
    if (Comment(c)) return Scan::kDone;
    if (s == Scan::kFieldStart) {
      if (c == '"') {
        s = Scan::kQuoted;
      } else if (!Blank(c)) {
        s = Ends(c) ? Scan::kFieldStart : Scan::kUnquoted;
      }
    } else if (Ends(c)) {
      s = Scan::kFieldStart;
    } else if (s == Scan::kAfterQuote && !Blank(c)) {
      s = Scan::kUnquoted;  // text after a closing quote: Split refuses it
    }
  }
  return s;
}

// Returns `first` itself unless it ends inside quotes; otherwise the view is into record_, which
// the next joined record overwrites. Lines are joined by LF, whatever line end the input uses.
std::string_view Splitter::Record(LineReader& lines, std::string_view first, long line) {
  if (first.find('"') == std::string_view::npos) return first;
  Scan s = Continue(first, Scan::kFieldStart);
  if (s != Scan::kQuoted) return first;
  // The copy has to come before lines.Next, which may move the buffer that `first` points into.
  record_.assign(first);
  std::string_view next;
  while (s == Scan::kQuoted) {
    if (!lines.Next(next)) {
      const std::string_view opened = std::string_view(record_).substr(0, record_.find('\n'));
      throw BadInput(LineError(line, "unterminated quote: " + Quote(opened)));
    }
    if (record_.size() + 1 + next.size() > kMaxLineBytes) {
      throw BadInput(LineError(line, "a quoted field runs on over more than " +
                                         std::to_string(kMaxLineBytes) +
                                         " bytes (an unterminated quote?)"));
    }
    record_ += '\n';
    record_ += next;
    s = Continue(std::string_view("\n", 1), s);
    s = Continue(next, s);
  }
  return record_;
}

// The fields are views into `text`, or into unquoted_ for quoted ones, so they last only until the
// next Split and while `text` does.
const std::vector<std::string_view>& Splitter::Split(std::string_view text, long line) {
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
    // With blanks as the delimiter, trailing blanks add no field and an empty line has none. With
    // a character, "a," gives two fields, the second empty, and an empty line gives one.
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
      // Between runs of blanks, at least one blank must follow the closing quote: "a" b is two
      // fields, "a"b is refused.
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
  // The loop stops short of the end only at a comment character, so this is where the comment
  // begins.
  if (i < n) cut_ = i;
  return fields_;
}

Delimiter Detect(std::string_view text, long line, char comment, char decimal, char thousands) {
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
    // Marks that belong to numbers don't count: with a decimal comma, 1,5;2,5 has one semicolon
    // and no commas, so the semicolon wins.
    if (quoted || c == decimal || c == thousands) continue;
    for (int k = 0; k < 3; ++k) counts[k] += c == candidates[k];
    blank = blank || c == ' ';
  }
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  Delimiter d;
  if (counts[best] == 0) {
    // Blanks decide only when none of the candidates occurs, so a header such as "wind speed,time"
    // is split at the comma.
    d.kind = blank ? Delimiter::Kind::kWhitespace : Delimiter::Kind::kCharacter;
    // One field: its delimiter is never met, and must not be a number's.
    for (const char c : candidates) {
      if (c != decimal && c != thousands) {
        d.character = c;
        break;
      }
    }
    return d;
  }
  // The search above keeps the first of equals, so a tie shows up only here: "a,b;c" has one of
  // each and is refused rather than guessed at.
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

}  // namespace kvtool
