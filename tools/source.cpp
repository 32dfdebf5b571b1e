/*
 * Reads bytes from a descriptor, passing plain input through and inflating gzip input, so the
 * caller sees one stream of decoded bytes either way. The first Read runs Start, which buffers the
 * head of the input and settles the path of every later call. That head is still delivered: plain
 * input is served from the buffer first, and gzip input hands it to zlib. Both paths fetch through
 * ReadRaw, which notices the end and throws on errors.
 */
#include "source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "error.hpp"

namespace kvtool {
namespace {

constexpr std::size_t kRawBytes = 64 * 1024;

}  // namespace

ByteSource::ByteSource(int fd) : fd_(fd) {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    size_ = st.st_size;
  }
}

ByteSource::~ByteSource() {
  if (gzip_) inflateEnd(&z_);
}

std::size_t ByteSource::Read(char* out, std::size_t n) {
  if (!started_) Start();
  if (!gzip_) {
    if (raw_used_ < raw_end_) {  // the bytes read to look at the magic
      // May return fewer than n bytes: with 65536 buffered and n = 40000, two calls give 40000 and
      // 25536, and the third reads the descriptor directly.
      const std::size_t k = std::min(n, raw_end_ - raw_used_);
      std::memcpy(out, raw_.get() + raw_used_, k);
      raw_used_ += k;
      return k;
    }
    return ReadRaw(out, n);
  }
  return Inflate(out, n);
}

std::size_t ByteSource::ReadRaw(char* out, std::size_t n) {
  // The end is remembered, since Start may already have met it on a short input and a terminal
  // could deliver more after it.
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

void ByteSource::CheckSize() const {
  if (!regular_) return;
  struct stat st;
  // A failed fstat gives -1, which no size at opening equals, so it counts as a change.
  const long long now = ::fstat(fd_, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
  if (now != size_) {
    throw BadInput("the file changed size while it was read (" + std::to_string(size_) +
                   " bytes when opened, " + std::to_string(read_) + " read, " +
                   std::to_string(now) + " now): read it once it is complete");
  }
}

void ByteSource::Start() {
  started_ = true;
  raw_ = std::make_unique_for_overwrite<char[]>(kRawBytes);
  // Enough bytes to tell the formats apart, unless the input is shorter.
  while (raw_end_ < 10) {
    // A pipe may deliver a few bytes at a time, hence the loop; 10 is what the longest test below,
    // bzip2's, needs (3 + 1 + 6).
    const std::size_t got = ReadRaw(raw_.get() + raw_end_, kRawBytes - raw_end_);
    if (got == 0) break;
    raw_end_ += got;
  }
  const std::string_view head(raw_.get(), raw_end_);
  if (head.starts_with("\x1f\x8b")) {
    gzip_ = true;
    // Zeroed, so that zlib takes its default allocators, and inflateEnd in the destructor finds no
    // state if the init fails.
    z_ = z_stream{};
    // Adding 16 makes zlib expect a gzip header and trailer.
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
    // The explicit length 6 keeps the signature's final zero byte, where a bare literal would end.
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

// After a member: zero bytes pad the file (as tape and block devices pad
// it; gzip and Python's gzip skip them). True when only padding was left.
bool ByteSource::SkipPadding() {
  for (;;) {
    while (z_.avail_in > 0 && *z_.next_in == 0) {
      ++z_.next_in;
      --z_.avail_in;
    }
    if (z_.avail_in > 0) return false;
    const std::size_t got = ReadRaw(raw_.get(), kRawBytes);
    if (got == 0) return true;
    z_.next_in = reinterpret_cast<Bytef*>(raw_.get());
    z_.avail_in = static_cast<uInt>(got);
  }
}

std::size_t ByteSource::Inflate(char* out, std::size_t n) {
  z_.next_out = reinterpret_cast<Bytef*>(out);
  // Capped because avail_out is narrower than size_t; a larger n just gets a shorter read.
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
  // Goes on until a byte comes out, as 0 would mean the end; n must therefore be above 0.
  while (z_.next_out == reinterpret_cast<Bytef*>(out)) {
    if (done_) return 0;
    if (member_ended_) {
      // Padding, or another gzip member (as `cat a.gz b.gz` makes).
      if (SkipPadding()) {
        done_ = true;
        return 0;
      }
      if (inflateReset(&z_) != Z_OK) throw BadInput("cannot inflate the input");
      member_ended_ = false;
    }
    if (z_.avail_in == 0) {
      const std::size_t got = ReadRaw(raw_.get(), kRawBytes);
      // Raw input ended inside a member, its trailer included.
      if (got == 0) throw BadInput("the compressed input is cut short");
      z_.next_in = reinterpret_cast<Bytef*>(raw_.get());
      z_.avail_in = static_cast<uInt>(got);
    }
    const int status = inflate(&z_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Output may have come with the member's end, so what follows is looked at only when more is
      // needed.
      member_ended_ = true;
    } else if (status == Z_MEM_ERROR) {
      // Z_BUF_ERROR, let through below, only means no progress was possible; the next turn fetches
      // input.
      throw std::bad_alloc();
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      throw BadInput(std::string("the compressed input is damaged (") +
                     (z_.msg != nullptr ? z_.msg : "inflate failed") + ")");
    }
  }
  return static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - out);
}

}  // namespace kvtool
