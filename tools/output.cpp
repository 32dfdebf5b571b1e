#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "error.hpp"
#include "numbers.hpp"
#include "stop.hpp"

namespace kvtool {
namespace {

constexpr std::size_t kSinkBytes = std::size_t{1} << 20;

ToolError CannotWrite(const std::string& what, int error) {
  return ToolError("cannot write " + what + ": " + std::strerror(error), kStatusCannotWrite);
}

// The same for a file given by its name.
ToolError CannotWriteFile(const std::string& path, int error) {
  return CannotWrite(QuoteName(path), error);
}

// The error of a write that failed: the stop, when a signal asked for one
// (`left` says what it leaves written), else the write's own error.
ToolError WriteFailed(const std::string& what, int error, const std::string& left) {
  ThrowIfStopped(left);
  return CannotWrite(what, error);
}

// Writes all of data..data+size; false with errno set if that fails, and
// false with errno EINTR once a signal has asked the tool to stop (looked
// at before every write, so that a stop comes before anything more is
// written, and a write that blocks is given up when a signal comes). Sets
// `*wrote`, when given, once any byte has gone out.
bool WriteAll(int fd, const char* data, std::size_t size, bool* wrote = nullptr) {
  while (size > 0) {
    if (StopSignal() != 0) {
      errno = EINTR;
      return false;
    }
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (wrote != nullptr) *wrote = true;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

constexpr int kMaxLinks = 40;  // as the system allows on one path

// An open descriptor, closed when it goes out of scope unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int OpenFolder(int at, const char* name) {
  return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The components of `path`, "." left out, in reverse order (the next one
// last), appended to `out`.
void PushComponents(std::string_view path, std::vector<std::string>& out) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = slash + 1;
  }
  out.insert(out.end(), parts.rbegin(), parts.rend());
}

// Whether the system's rule refuses to follow a symbolic link owned by
// `owner` in the folder `folder` for this process: in a folder that is
// sticky and writable by everyone (such as /tmp) a link is followed only
// for its owner, or when the folder's owner owns it too. Someone else's
// link planted there must not lead the tool, root least of all, to write
// where the link points.
bool FollowingRefused(int folder, uid_t owner) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return true;
  const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  return shared && owner != ::geteuid() && owner != st.st_uid;
}

// Walks `path` from the root or the current folder a component at a time,
// following each symbolic link itself (FollowingRefused for each); sets
// `folder` to the folder the path leads to and `name` to the name in it,
// which is no symbolic link (or nothing yet).
void Walk(const std::string& path, Fd& folder, std::string& name) {
  if (path.empty() || path.back() == '/') throw CannotWriteFile(path, EISDIR);
  std::vector<std::string> left;
  PushComponents(path, left);
  if (left.empty()) throw CannotWriteFile(path, EISDIR);
  std::string walked = path[0] == '/' ? "/" : "";  // for messages
  folder.Reset(OpenFolder(AT_FDCWD, path[0] == '/' ? "/" : "."));
  if (folder.Get() < 0) throw CannotWriteFile(path, errno);
  int links = 0;
  while (!left.empty()) {
    std::string part = std::move(left.back());
    left.pop_back();
    const bool last = left.empty();
    std::string here = walked;
    if (!here.empty() && here.back() != '/') here += '/';
    here += part;
    if (!last) {
      const int next = OpenFolder(folder.Get(), part.c_str());
      if (next >= 0) {
        folder.Reset(next);
        walked = here;
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) throw CannotWriteFile(path, errno);
    }
    struct stat st;
    if (::fstatat(folder.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {
        name = std::move(part);
        return;
      }
      throw CannotWriteFile(path, errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      if (!last) throw CannotWriteFile(path, ENOTDIR);
      name = std::move(part);
      return;
    }
    if (++links > kMaxLinks) throw CannotWriteFile(path, ELOOP);
    if (FollowingRefused(folder.Get(), st.st_uid)) {
      throw ToolError("cannot write " + QuoteName(path) + ": " + std::strerror(EACCES) + " (" +
                          QuoteName(here) +
                          " is another user's symbolic link in a folder shared by everyone; "
                          "the system follows such links for their owner only)",
                      kStatusCannotWrite);
    }
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = ::readlinkat(folder.Get(), part.c_str(), buf.data(), buf.size());
    if (n < 0) throw CannotWriteFile(path, errno);
    if (static_cast<std::size_t>(n) == buf.size()) throw CannotWriteFile(path, ENAMETOOLONG);
    const std::string_view target(buf.data(), static_cast<std::size_t>(n));
    if (target.empty()) throw CannotWriteFile(path, ENOENT);
    if (target[0] == '/') {
      folder.Reset(OpenFolder(AT_FDCWD, "/"));
      if (folder.Get() < 0) throw CannotWriteFile(path, errno);
      walked.assign(1, '/');
    }
    const std::size_t before = left.size();
    PushComponents(target, left);
    if (left.size() == before) {  // a link to "/" or ".": a folder
      if (last) throw CannotWriteFile(path, EISDIR);
    }
  }
  throw CannotWriteFile(path, EISDIR);
}

// Turns O_NONBLOCK off again on a descriptor opened with it (so as not to
// wait for a FIFO's reader or a device), so that its writes wait as usual,
// until a stop signal ends them.
bool Blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

Sink::Sink(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(kSinkBytes) {}

void Sink::Put(std::string_view text) {
  if (text.size() >= buffer_.size()) {  // large blocks go out as they are
    Drain();
    Write(text.data(), text.size());
    return;
  }
  while (!text.empty()) {
    if (used_ == buffer_.size()) Drain();
    const std::size_t n = std::min(text.size(), buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

void Sink::Drain() {
  Write(buffer_.data(), used_);
  used_ = 0;
}

void Sink::Write(const char* data, std::size_t size) {
  if (!WriteAll(fd_, data, size, &written_)) {
    if (errno == EPIPE) throw ReaderGone{};
    throw WriteFailed(
        name_, errno,
        written_ ? name_ + " is incomplete, nothing else written" : "nothing written");
  }
}

void Sink::Flush() {
  Drain();
}

OutputFile::OutputFile(std::string path, std::string content)
    : path_(std::move(path)), content_(std::move(content)) {
  Fd folder;
  Walk(path_, folder, name_);
  folder_ = folder.Release();
  const std::string nothing = "nothing written";
  struct stat st;
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Fail(errno, nothing);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    WriteTemporary(0666 & ~mask);
    return;
  }
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, nothing);
  if (S_ISSOCK(st.st_mode)) {
    throw ToolError("cannot write " + QuoteName(path_) + ": it is a socket, not a file",
                    kStatusCannotWrite);
  }
  // Replacing needs what writing to it would need.
  if (::faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS) != 0) Fail(errno, nothing);
  if (S_ISREG(st.st_mode)) {
    WriteTemporary(st.st_mode & 0777);
  } else if (S_ISFIFO(st.st_mode)) {
    // Opened now, so that a FIFO that nothing reads is refused before
    // anything is written, rather than waited on.
    special_ =
        ::openat(folder_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (special_ < 0 && errno == ENXIO) {
      throw ToolError("cannot write " + QuoteName(path_) +
                          ": it is a FIFO that nothing reads (a FIFO is written only while a "
                          "program reads it)",
                      kStatusCannotWrite);
    }
    if (special_ < 0 || !Blocking(special_)) Fail(errno, nothing);
  }
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  if (special_ >= 0) ::close(special_);
  if (folder_ >= 0) ::close(folder_);
}

void OutputFile::Fail(int error, const std::string& left) const {
  // A call that a stop signal cut short fails with EINTR: that is the stop.
  ThrowIfStopped(left);
  throw CannotWriteFile(path_, error);
}

void OutputFile::WriteTemporary(int mode) {
  // A hidden name beside the file, with six random characters; the file's
  // own name is cut so that the whole stays within a name's 255 bytes.
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string name(1, '.');
    name.append(name_, 0, 240);
    name += '.';
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    fd =
        ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) temporary_ = name;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) Fail(errno, "nothing written");
  // Made private; give it the permissions of the file it replaces, or
  // those a new file would get.
  int error = 0;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 ||
      !WriteAll(fd, content_.data(), content_.size()) || ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    throw WriteFailed(QuoteName(path_), error, "nothing written");
  }
}

void OutputFile::WriteSpecial(int fd) {
  const bool ok = WriteAll(fd, content_.data(), content_.size());
  const int error = errno;
  if (::close(fd) != 0 && ok) Fail(errno, "the results were written, the plot not");
  if (!ok)
    throw WriteFailed(QuoteName(path_), error,
                      "the results were written, the plot " + QuoteName(path_) + " is incomplete");
}

void OutputFile::Commit() {
  const std::string left = "the results were written, the plot not";
  ThrowIfStopped(left);
  if (!temporary_.empty()) {
    if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) Fail(errno, left);
    temporary_.clear();
    return;
  }
  if (special_ >= 0) {
    WriteSpecial(std::exchange(special_, -1));
    return;
  }
  const int fd =
      ::openat(folder_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !Blocking(fd)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    Fail(error, left);
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // It became a regular file since it was checked: replace it after all.
    ::close(fd);
    WriteTemporary(st.st_mode & 0777);
    Commit();
    return;
  }
  WriteSpecial(fd);
}

}  // namespace kvtool
