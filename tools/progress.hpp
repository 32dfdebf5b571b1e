// The progress of a long run on standard error, when that is a terminal:
// one line, rewritten in place, erased when the run ends. A converging run
// shows its passes; a rolling run, its windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kvtool {

class ProgressLine {
 public:
  // Shows nothing unless `fd` is a terminal. The clock starts here.
  explicit ProgressLine(int fd);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // After each pass: the passes made and the latest change. The line
  // appears once the run has taken a second, and changes a few times a
  // second at most.
  void Update(std::int32_t passes, double change);
  // After each group of windows of a rolling run: the windows complete.
  void UpdateWindows(std::int32_t done, std::int32_t total);

  // Erases the line, if one is shown; the cursor is back where it started.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  // Whether the line is due again (a terminal, the time come).
  bool Due();
  // `text`, `size` of its chars, cut to the terminal's width.
  void Put(const char* text, int size);
  // `text` from the start of the line, padded with blanks to `width`.
  void Show(const char* text, std::size_t size, std::size_t width);

  int fd_;
  bool terminal_;
  Clock::time_point next_;
  std::size_t shown_ = 0;  // the length of the line on the screen
};

}  // namespace kvtool
