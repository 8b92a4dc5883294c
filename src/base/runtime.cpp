/*
 * Builds the one shared runtime on its first call; the destructor waits for the threads of both
 * pools.
 */
#include "base/runtime.hpp"

#include <algorithm>
#include <thread>

namespace launcher {

namespace {
// hardware_concurrency may report 0 when it cannot tell, so the pool never has fewer than 2
// workers.
std::size_t worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime() : workers_(worker_count()), blocking_(kBlockingThreads) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

Runtime& shared_runtime() {
  static Runtime runtime;
  return runtime;
}

}  // namespace launcher
