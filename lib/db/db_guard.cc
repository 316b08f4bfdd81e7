// Guarded copies out of file mappings (db_guard.h): a SIGBUS inside the
// armed copy jumps back to it; any other goes on to the action the signal
// had before.
//
// The handler runs with SA_NODEFER, so that the jump out of it leaves
// SIGBUS unblocked without sigsetjmp saving the mask (which would cost a
// system call on every copy).
//
// Steps:
//   dbg_copy
//   static: on_bus, install
#include "db/db_guard.h"

#include <signal.h>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <mutex>

namespace {

// The armed copy of this thread: where the fault may lie and where to go.
thread_local sigjmp_buf* armed_jump = nullptr;
thread_local const char* armed_from = nullptr;
thread_local const char* armed_to = nullptr;

struct sigaction previous {};  // the action before install

void on_bus(int sig, siginfo_t* info, void* context) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (armed_jump && at >= armed_from && at < armed_to) {
    sigjmp_buf* jump = armed_jump;
    armed_jump = nullptr;
    siglongjmp(*jump, 1);
  }
  // Not a copy's fault: the action that was there before.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
    previous.sa_handler(sig);
    return;
  }
  // The default: put back, and the faulting access runs again under it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGBUS, &dfl, nullptr);
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &previous);
  });
}

}  // namespace

bool dbg_copy(void* dst, const void* src, std::size_t n) {
  if (n == 0) return true;
  install();
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return false;
  }
  armed_from = static_cast<const char*>(src);
  armed_to = armed_from + n;
  armed_jump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed_jump = nullptr;
  return true;
}
