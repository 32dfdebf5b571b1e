// How an operation that takes storage, or that a host may stop, ended.
#pragma once

namespace kestravol {

enum class Status {
  kDone,       // completed
  kNoStorage,  // a series could not be created; the operation stopped there
  kCancelled,  // the host asked it to stop (see PassObserver)
};

}  // namespace kestravol
