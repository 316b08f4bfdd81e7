// The exit hook: a signal that ends the process runs the program's hook, with
// no terminal and no backend started, and the default action follows when the
// hook returns.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

Outcome run_child(PlatExitHook hook, int sig) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe_w = fds[1];
    ::signal(sig, SIG_DFL);
    plat_set_exit_hook(hook);
    ::raise(sig);
    _exit(99);  // not reached: the signal ends the child
  }
  ::close(fds[1]);
  char c = 0;
  const int got = static_cast<int>(::read(fds[0], &c, 1));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {got == 1 ? static_cast<unsigned char>(c) : -1, status};
}

TEST(ExitHook, RunsForEachEndingSignalWithoutABackend) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const Outcome o = run_child(write_sig_and_exit, sig);
    EXPECT_EQ(o.hook_sig, sig);
    ASSERT_TRUE(WIFEXITED(o.status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(o.status), 128 + sig);
  }
}

TEST(ExitHook, DefaultActionFollowsAHookThatReturns) {
  const Outcome o = run_child(write_sig_and_return, SIGTERM);
  EXPECT_EQ(o.hook_sig, SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGTERM);
}

}  // namespace
