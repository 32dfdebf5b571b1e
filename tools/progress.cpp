#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "run.hpp"

namespace kvtool {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);            // a shorter run shows nothing
constexpr auto kInterval = std::chrono::milliseconds(200);  // between two updates

// Writes it all, or as much as the terminal takes: the line is a courtesy,
// and a failure to show it changes nothing else.
void WriteOut(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

ProgressLine::ProgressLine(int fd)
    : fd_(fd), terminal_(::isatty(fd) == 1), next_(Clock::now() + kQuiet) {}

bool ProgressLine::Due() {
  if (!terminal_) return false;
  const Clock::time_point now = Clock::now();
  if (now < next_) return false;
  next_ = now + kInterval;
  return true;
}

void ProgressLine::Update(std::int32_t passes, double change) {
  if (!Due()) return;
  char text[128];
  const int n =
      std::snprintf(text, sizeof text, "kestravol: pass %d (at most %d), latest change %.6g",
                    static_cast<int>(passes), static_cast<int>(kMaxPasses), change);
  Put(text, n);
}

void ProgressLine::UpdateWindows(std::int32_t done, std::int32_t total) {
  if (!Due()) return;
  char text[128];
  const int n = std::snprintf(text, sizeof text, "kestravol: window %d of %d",
                              static_cast<int>(done), static_cast<int>(total));
  Put(text, n);
}

void ProgressLine::Put(const char* text, int n) {
  if (n <= 0) return;
  // The line must fit the terminal with room for the two blanks of Clear:
  // a line that wraps could not be rewritten in place.
  std::size_t size = std::min(static_cast<std::size_t>(n), std::size_t{127});
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    size = std::min<std::size_t>(size, ws.ws_col > 3 ? ws.ws_col - 3u : 0u);
  }
  Show(text, size, shown_);
}

void ProgressLine::Clear() {
  if (shown_ == 0) return;
  // Two blanks more, over the terminal's echo of a Ctrl-C after the line.
  Show("", 0, shown_ + 2);
  WriteOut(fd_, "\r", 1);
  shown_ = 0;
}

void ProgressLine::Show(const char* text, std::size_t size, std::size_t width) {
  // Back to the start of the line, the new text, and blanks over whatever
  // is left of the old one.
  char line[256];
  width = std::min(std::max(width, size), sizeof line - 1);
  line[0] = '\r';
  std::memcpy(line + 1, text, size);
  std::memset(line + 1 + size, ' ', width - size);
  WriteOut(fd_, line, 1 + width);
  shown_ = size;
}

}  // namespace kvtool
