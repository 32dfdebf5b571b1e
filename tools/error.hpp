// The one way the tool reports a failure: a message and the exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace kvtool {

// Exit statuses: 2 for bad usage or bad input (nothing was computed),
// 1 when an output could not be written.
constexpr int kStatusBadInput = 2;
constexpr int kStatusCannotWrite = 1;

class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& message, int status)
      : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

inline ToolError BadInput(const std::string& message) {
  return ToolError(message, kStatusBadInput);
}

}  // namespace kvtool
