/*
 * Records the last IPC call and answers it with a result chosen beforehand, so a test can check
 * what its caller sent. IPC_FunctionCall writes the shared state, and the ipc_standin_ functions
 * set, read or clear it. Each of these entry points holds the one lock for its whole body, so
 * calls may come from several threads.
 */
#include "ipc_standin.h"
#include "platform_ipc.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct StandinState {
  std::mutex lock;
  int result = 0;
  int call_count = 0;
  ipc_standin_call last_call{};
};

// One state for the process: the real library is a process-wide service too.
StandinState &state() {
  // Built on first use; C++11 makes that initialisation thread-safe.
  static StandinState instance;
  return instance;
}

}  // namespace

extern "C" int IPC_FunctionCall(int function_id, void *record, int record_size) {
  StandinState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  ipc_standin_call call{};
  call.function_id = function_id;
  call.record_size = record_size;
  if (record != nullptr && record_size > 0) {
    // A 300-byte record keeps 256 bytes here, while record_size still reports 300.
    call.bytes_kept = std::min(record_size, IPC_STANDIN_RECORD_MAX);
    std::memcpy(call.record, record, static_cast<size_t>(call.bytes_kept));
  }
  s.last_call = call;
  ++s.call_count;
  return s.result;
}

extern "C" void ipc_standin_reset(void) {
  StandinState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.result = 0;
  s.call_count = 0;
  s.last_call = ipc_standin_call{};
}

extern "C" void ipc_standin_set_result(int result) {
  StandinState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.result = result;
}

extern "C" int ipc_standin_call_count(void) {
  StandinState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.call_count;
}

extern "C" ipc_standin_call ipc_standin_last_call(void) {
  StandinState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.last_call;
}
