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

// Buffered writes to a file descriptor that the caller keeps open. Throws a
// ToolError (cannot write) naming `name` when a write fails, and the stop
// of ThrowIfStopped once SIGINT or SIGTERM asked for it.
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
// A regular file or a new name (through symbolic links, the file they lead
// to, the links kept) is replaced atomically: the content goes to a new file
// beside it first, which Commit() renames onto it; readers see the old file
// or the whole new one. Replacing an existing file needs the right to write
// to it, and the new file gets its permissions. Anything else (a device, a
// FIFO, a socket) is never replaced: Commit() opens it and writes to it.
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

  std::string path_;    // as given, for messages
  std::string target_;  // the file itself, symbolic links followed
  std::string content_;
  std::string temporary_;  // empty: written directly
};

}  // namespace kvtool
