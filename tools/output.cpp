#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The folder that holds `path`'s last component.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the system would refuse to follow the symbolic link `link`
// (described by `st`) for this process: a link in a folder that is sticky
// and writable by everyone (such as /tmp) is followed only for its owner,
// or when the folder's owner owns it too. Someone else's link planted there
// must not lead the tool, root least of all, to write where the link points.
bool FollowingRefused(const std::string& link, const struct stat& st) {
  struct stat folder;
  if (::stat(FolderOf(link).c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid;
}

// The file that `path` leads to, following symbolic links in its last
// component (the system follows those in the folders on the way, under its
// own rules, which FollowingRefused applies to the last one).
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (FollowingRefused(p, st)) {
      throw ToolError("cannot write " + QuoteName(path) + ": " + std::strerror(EACCES) + " (" +
                          QuoteName(p) +
                          " is another user's symbolic link in a folder shared by everyone; "
                          "the system follows such links for their owner only)",
                      kStatusCannotWrite);
    }
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) throw CannotWriteFile(path, errno);
    if (static_cast<std::size_t>(n) == buf.size()) throw CannotWriteFile(path, ENAMETOOLONG);
    std::string target(buf.data(), static_cast<std::size_t>(n));
    if (target.empty()) throw CannotWriteFile(path, ENOENT);
    if (target[0] != '/') {
      const auto slash = p.rfind('/');
      if (slash != std::string::npos) target = p.substr(0, slash + 1) + target;
    }
    p = target;
  }
  throw CannotWriteFile(path, ELOOP);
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
    throw WriteFailed(
        name_, errno,
        written_ ? name_ + " is incomplete, nothing else written" : "nothing written");
  }
}

void Sink::Flush() {
  Drain();
}

OutputFile::OutputFile(std::string path, std::string content)
    : path_(std::move(path)), target_(FollowLinks(path_)), content_(std::move(content)) {
  struct stat st;
  if (::lstat(target_.c_str(), &st) != 0) {
    if (errno != ENOENT) throw CannotWriteFile(path_, errno);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    WriteTemporary(0666 & ~mask);
    return;
  }
  if (S_ISDIR(st.st_mode)) throw CannotWriteFile(path_, EISDIR);
  // Replacing needs what writing to it would need.
  if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    throw CannotWriteFile(path_, errno);
  }
  if (S_ISREG(st.st_mode)) WriteTemporary(st.st_mode & 0777);
}

OutputFile::~OutputFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::WriteTemporary(int mode) {
  const auto slash = target_.rfind('/');
  std::string name = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) +
                     '.' + target_.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw CannotWriteFile(path_, errno);
  temporary_ = name;
  // mkstemp makes the file private; give it the permissions of the file it
  // replaces, or those a new file would get.
  int error = 0;
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 ||
      !WriteAll(fd, content_.data(), content_.size()) || ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw WriteFailed(QuoteName(path_), error, "nothing written");
  }
}

void OutputFile::Commit() {
  ThrowIfStopped("the results were written, the plot not");
  if (!temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) throw CannotWriteFile(path_, errno);
    temporary_.clear();
    return;
  }
  const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw CannotWriteFile(path_, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // It became a regular file since it was checked: replace it after all.
    ::close(fd);
    WriteTemporary(st.st_mode & 0777);
    Commit();
    return;
  }
  const bool ok = WriteAll(fd, content_.data(), content_.size());
  const int error = errno;
  if (::close(fd) != 0 && ok) throw CannotWriteFile(path_, errno);
  if (!ok)
    throw WriteFailed(QuoteName(path_), error,
                      "the results were written, the plot " + QuoteName(path_) + " is incomplete");
}

}  // namespace kvtool
