#pragma once
// Whether a worker's result has come: routines poll it once per frame instead of
// blocking the frame on the worker.

#include <chrono>
#include <future>

namespace zarnovel {

template <class Future>
bool Ready(const Future& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace zarnovel
