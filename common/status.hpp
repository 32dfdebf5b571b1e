// How an operation that may stop early ended.
#pragma once

namespace kestravol {

enum class Status {
  kDone,       // ran to its end
  kNoStorage,  // stopped: a series could not be created
  kCancelled,  // stopped: its observer asked it to
};

}  // namespace kestravol
