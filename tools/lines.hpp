// The input as lines, and lines as fields: line ends, quotes, delimiters,
// comments, and the delimiter a first line shows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source.hpp"

namespace kvtool {

// Lines longer than this (without their line end) are refused: a file that
// is no text, such as /dev/zero, stops at once instead of filling memory.
// A quoted field that runs over several lines counts its lines together.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// What separates the fields of a line.
struct Delimiter {
  enum class Kind {
    kDetect,      // decided by the first line
    kCharacter,   // each `character` ends a field
    kWhitespace,  // any run of spaces and tabs ends a field
  };
  Kind kind = Kind::kDetect;
  char character = ',';
};

// "line 12: what".
std::string LineError(long line, const std::string& what);

bool IsSpaceOrTab(char c);
std::string_view TrimBlanks(std::string_view s);

// Reads the input one line at a time through a buffer of fixed size, so
// that memory stays bounded whatever the input holds. Lines end in LF, CRLF
// or, where the first line end is a lone CR, in CR.
class LineReader {
 public:
  explicit LineReader(int fd);

  // The next line, without its line end; false at the end of the input.
  // The view stays valid until the next call.
  bool Next(std::string_view& line);

  // The number of the last line returned, from 1.
  long Number() const { return number_; }

  // The size of a regular file when it was opened, or -1.
  long long Size() const { return source_.Size(); }
  // Whether the input is gzip-compressed (known after the first line).
  bool Compressed() const { return source_.Compressed(); }

 private:
  enum class Ends { kUnknown, kLf, kCr };
  void Decide();
  std::size_t Length(std::size_t end) const;
  bool Take(std::string_view& line, std::size_t end, std::size_t next);
  [[noreturn]] void TooLong() const;
  void Fill();

  ByteSource source_;
  // Left unfilled: only the pages the input reaches are ever taken.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the unread bytes
  std::size_t scanned_ = 0;          // no line end in begin_..scanned_
  bool eof_ = false;
  Ends ends_ = Ends::kUnknown;
  long number_ = 0;  // of the last line returned
};

// Splits lines into fields. Fields may be quoted ("" inside quotes is one
// quote) and a quoted field may hold line ends; blanks around a field are
// dropped, a quoted field keeps its own; the comment character, when there
// is one, ends the line outside quotes.
class Splitter {
 public:
  Splitter(Delimiter d, char comment);

  // The whole record that begins with `first`, line `line` of `lines`: the
  // line itself, or, where a quoted field runs on past its end, the lines
  // up to the one that closes it, joined by "\n". The view stays valid
  // until the next call (of this or of `lines`).
  std::string_view Record(LineReader& lines, std::string_view first, long line);

  // The fields of `text`; the views stay valid until the next call.
  const std::vector<std::string_view>& Split(std::string_view text, long line);

  // Where the comment character cut the last line split, or npos.
  std::size_t Cut() const { return cut_; }

  // Whether `text` may be one number and nothing else (as most lines of a
  // one-column file are): it holds no quote, delimiter or comment, so it
  // needs no splitting, and `field` is it without its blanks.
  bool Plain(std::string_view text, std::string_view& field) const {
    if (!plain_) return false;
    std::size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) ++begin;
    while (end > begin && Blank(text[end - 1])) --end;
    field = text.substr(begin, end - begin);
    return begin < end;
  }

 private:
  enum class Scan { kFieldStart, kUnquoted, kQuoted, kQuote, kAfterQuote, kDone };
  Scan Continue(std::string_view text, Scan s) const;
  bool Blank(char c) const {
    return c == ' ' ||
           (c == '\t' && !(d_.kind == Delimiter::Kind::kCharacter && d_.character == '\t'));
  }
  bool Comment(char c) const { return comment_ != 0 && c == comment_; }
  bool Ends(char c) const {
    return d_.kind == Delimiter::Kind::kWhitespace ? Blank(c) : c == d_.character;
  }

  Delimiter d_;
  char comment_;
  bool plain_;  // whether a number may go without splitting: see Plain
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // the text of quoted fields
  std::string record_;    // a record of several lines
  std::size_t cut_ = std::string_view::npos;
};

// The delimiter of the first line: whichever of comma, semicolon and tab it
// holds most often outside quotes and comments, leaving out the characters
// that are part of numbers (`decimal`, `thousands`); with none of them,
// runs of blanks if it has several blank-separated fields; else a comma (the
// line has one field).
Delimiter Detect(std::string_view text, long line, char comment, char decimal, char thousands);

}  // namespace kvtool
