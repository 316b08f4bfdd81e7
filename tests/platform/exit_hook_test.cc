// The exit hook: every stop request (a signal whose default action ends the
// process, sent to end it) runs the program's hook, with no terminal and no
// backend started, and the default action follows when the hook returns; the
// faults and the signals ignored at the start do not run it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

int g_pipe_w = -1;

void write_sig_and_exit(int sig) {
  const char c = static_cast<char>(sig);
  (void)!::write(g_pipe_w, &c, 1);
  _exit(128 + sig);
}

void write_sig_and_return(int sig) {
  const char c = static_cast<char>(sig);
  (void)!::write(g_pipe_w, &c, 1);
}

struct Outcome {
  int hook_sig;  // the signal the hook saw, or -1
  int status;    // waitpid status
};

// The child raises sig after setting the hook; with `ignore` it was started
// with sig ignored, and it ends with status 0 if the raise came back.
Outcome run_child(PlatExitHook hook, int sig, bool ignore = false) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe_w = fds[1];
    const struct rlimit no_core = {0, 0};  // the faults leave no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, ignore ? SIG_IGN : SIG_DFL);
    plat_set_exit_hook(hook);
    ::raise(sig);
    _exit(ignore ? 0 : 99);  // 99 not reached: the signal ends the child
  }
  ::close(fds[1]);
  char c = 0;
  const int got = static_cast<int>(::read(fds[0], &c, 1));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got == 1 ? static_cast<unsigned char>(c) : -1, status};
}

std::vector<int> stop_requests() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGIO,     SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPWR,
                           SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  return sigs;
}

TEST(ExitHook, RunsForEachStopRequestWithoutABackend) {
  for (int sig : stop_requests()) {
    const Outcome o = run_child(write_sig_and_exit, sig);
    EXPECT_EQ(o.hook_sig, sig) << "signal " << sig;
    ASSERT_TRUE(WIFEXITED(o.status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(o.status), 128 + sig);
  }
}

TEST(ExitHook, FaultsTakeTheirDefaultActionWithoutTheHook) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
    const Outcome o = run_child(write_sig_and_exit, sig);
    EXPECT_EQ(o.hook_sig, -1) << "signal " << sig;
    ASSERT_TRUE(WIFSIGNALED(o.status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(o.status), sig);
  }
}

TEST(ExitHook, ASignalIgnoredAtTheStartStaysIgnored) {
  for (int sig : {SIGHUP, SIGPIPE, SIGUSR1, SIGRTMIN}) {
    const Outcome o = run_child(write_sig_and_exit, sig, true);
    EXPECT_EQ(o.hook_sig, -1) << "signal " << sig;
    ASSERT_TRUE(WIFEXITED(o.status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(o.status), 0);
  }
}

TEST(ExitHook, DefaultActionFollowsAHookThatReturns) {
  const Outcome o = run_child(write_sig_and_return, SIGTERM);
  EXPECT_EQ(o.hook_sig, SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGTERM);
}

}  // namespace
