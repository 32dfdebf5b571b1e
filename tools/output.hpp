// Writing the outputs, only once everything they need has been computed.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

// Text built in memory, with room reserved ahead of writing into it.
class Text {
 public:
  Text() : bytes_(256) {}
  // Room for `n` bytes at the returned pointer; Advance() then takes what
  // was written there.
  char* Room(std::size_t n) {
    if (bytes_.size() - used_ < n) bytes_.resize(std::max(2 * bytes_.size(), used_ + n));
    return bytes_.data() + used_;
  }
  void Advance(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.data()); }
  void Put(std::string_view text) {
    char* p = Room(text.size());
    std::copy(text.begin(), text.end(), p);
    Advance(p + text.size());
  }
  void Put(char c) { *Room(1) = c, ++used_; }
  std::string_view View() const { return {bytes_.data(), used_}; }
  void Clear() { used_ = 0; }

 private:
  std::vector<char> bytes_;
  std::size_t used_ = 0;
};

// Thrown by a Sink whose reader went away (EPIPE: the pipe's other end
// closed, as `kestravol big.csv | head` closes it). The tool then ends as
// such a program conventionally ends, killed by SIGPIPE, once it has
// removed what it staged.
struct ReaderGone {};

// Buffered writes to a file descriptor that the caller keeps open. Throws
// ReaderGone when the reader of a pipe went away, a ToolError (cannot
// write) naming `name` when a write fails otherwise, and the stop of
// ThrowIfStopped once SIGINT or SIGTERM asked for it.
class Sink {
 public:
  Sink(int fd, std::string name);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Put(std::string_view text);
  // Writes out everything buffered.
  void Flush();

 private:
  void Drain();
  void Write(const char* data, std::size_t size);

  int fd_;
  std::string name_;
  bool written_ = false;  // whether anything has gone out
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

// A file written in two steps, so that a failure before the second leaves
// whatever is at `path` as it was.
//
// The path is walked a folder at a time, each symbolic link on the way
// (in the folders above as in the last component) followed by the tool
// itself, under the system's rule for links in shared folders: a link in a
// folder that is sticky and writable by everyone is followed only when it
// is the caller's or the folder owner's. The file is then created, renamed
// and opened in the folder reached, never through its name again.
//
// A regular file or a new name is replaced atomically: the content goes to
// a new file beside it first, which Commit() renames onto it; readers see
// the old file or the whole new one. Replacing an existing file needs the
// right to write to it, and the new file gets its permissions. A FIFO is
// opened at once, without waiting: one that nothing reads is refused; a
// device is opened (without waiting either) and written by Commit(); a
// socket or a directory is refused. Nothing but a regular file is ever
// replaced.
class OutputFile {
 public:
  // Checks `path` and, when it is replaced, writes `content` beside it.
  // Throws a ToolError (cannot write), or the stop of ThrowIfStopped, with
  // nothing left behind.
  OutputFile(std::string path, std::string content);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Puts the content in place; first throws the stop of ThrowIfStopped
  // if one was asked for, leaving `path` as it was.
  void Commit();

 private:
  void WriteTemporary(int mode);
  void WriteSpecial(int fd);
  [[noreturn]] void Fail(int error, const std::string& left) const;

  std::string path_;  // as given, for messages
  int folder_ = -1;   // the folder the path leads to (O_PATH)
  std::string name_;  // the file's name in it, links followed
  std::string content_;
  std::string temporary_;  // its name in the folder; empty: none
  int special_ = -1;       // a FIFO, opened up front
};

}  // namespace kvtool
