// The bytes of the input: a file descriptor read as it is, or inflated
// when it holds gzip-compressed data.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>

namespace kvtool {

// The bytes of a file descriptor, inflated when they are gzip-compressed.
// Other compressed formats are refused by their magic bytes. A regular file
// must keep its size while it is read: a file cut or grown meanwhile would
// end the series in a cut number, or in a line half written.
class ByteSource {
 public:
  explicit ByteSource(int fd);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The size of a regular file when it was opened, or -1.
  long long Size() const { return regular_ ? size_ : -1; }

  // Whether the input is gzip-compressed (known after the first Read).
  bool Compressed() const { return gzip_; }

  // Up to `n` bytes into `out`; 0 at the end of the input.
  std::size_t Read(char* out, std::size_t n);

 private:
  std::size_t ReadRaw(char* out, std::size_t n);
  void CheckSize() const;
  void Start();
  std::size_t Inflate(char* out, std::size_t n);
  bool SkipPadding();

  int fd_;
  bool regular_ = false;
  long long size_ = 0, read_ = 0;
  bool started_ = false, raw_eof_ = false;
  std::unique_ptr<char[]> raw_;
  std::size_t raw_end_ = 0, raw_used_ = 0;
  bool gzip_ = false, member_ended_ = false, done_ = false;
  z_stream z_{};
};

}  // namespace kvtool
