// The exit hook: every stop request (a signal whose default action ends the
// process, sent to end it) runs the program's hook, with no terminal and no
// backend started, and the default action follows when the hook returns; the
// faults, the signals ignored at the start and those the program handles
// itself do not run it. With the terminal
// backend on a pseudo-terminal: the terminal settings are back before the
// signal's default action, and a hook set while the terminal runs stays after
// it has stopped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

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

void own_handler(int) {}

// What sig does in the child before the hook is set.
enum class Before { kDefault, kIgnored, kOwnHandler };

// The child raises sig after setting the hook; it ends with status 0 if the
// raise came back.
Outcome run_child(PlatExitHook hook, int sig, Before before = Before::kDefault) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_pipe_w = fds[1];
    const struct rlimit no_core = {0, 0};  // the faults leave no core file behind
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, before == Before::kIgnored      ? SIG_IGN
                  : before == Before::kOwnHandler ? own_handler
                                                  : SIG_DFL);
    plat_set_exit_hook(hook);
    ::raise(sig);
    _exit(0);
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

TEST(ExitHook, IgnoredAndOwnHandledSignalsAreLeftAlone) {
  for (Before before : {Before::kIgnored, Before::kOwnHandler}) {
    for (int sig : {SIGHUP, SIGPIPE, SIGUSR1, SIGRTMIN}) {
      const Outcome o = run_child(write_sig_and_exit, sig, before);
      EXPECT_EQ(o.hook_sig, -1) << "signal " << sig;
      ASSERT_TRUE(WIFEXITED(o.status)) << "signal " << sig;
      EXPECT_EQ(WEXITSTATUS(o.status), 0);
    }
  }
}

TEST(ExitHook, DefaultActionFollowsAHookThatReturns) {
  const Outcome o = run_child(write_sig_and_return, SIGTERM);
  EXPECT_EQ(o.hook_sig, SIGTERM);
  ASSERT_TRUE(WIFSIGNALED(o.status));
  EXPECT_EQ(WTERMSIG(o.status), SIGTERM);
}

// How the child on a pseudo-terminal sets the hook and meets the signal.
enum class PtyStep {
  kHookThenTerminal,  // hook set, terminal started, signal while it runs
  kTerminalThenHook,  // terminal started, hook set, terminal stopped, signal
  kNoHook,            // terminal started, signal while it runs
};

struct PtyOutcome {
  int hook_sig = -1;
  int status = 0;
  bool settings_back = false;  // the slave's settings as before the child
  bool screen_back = false;    // the normal screen was asked for last
};

PtyOutcome run_on_pty(PtyStep step, int sig) {
  PtyOutcome out;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const std::string slave_name = ::ptsname(master);
  const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  struct termios before {};
  EXPECT_EQ(::tcgetattr(slave, &before), 0);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::close(master);
    g_pipe_w = fds[1];
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setsid();
    const int tty = ::open(slave_name.c_str(), O_RDWR);  // the controlling terminal now
    if (tty < 0) _exit(90);
    ::signal(sig, SIG_DFL);
    if (step == PtyStep::kHookThenTerminal) plat_set_exit_hook(write_sig_and_exit);
    if (plat_init(PLAT_TERMINAL) != 0) _exit(91);
    con_cputs("child ready");
    plat_flush();
    if (step == PtyStep::kTerminalThenHook) {
      plat_set_exit_hook(write_sig_and_exit);
      plat_shutdown();
    }
    ::raise(sig);
    _exit(99);
  }
  ::close(fds[1]);
  // Drain the terminal's output until the child has ended, keeping its tail.
  std::string shown;
  bool ended = false;
  for (;;) {
    char buf[4096];
    struct pollfd p {master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (ended) break;  // nothing more after the end
    ended = ::waitpid(pid, &out.status, WNOHANG) == pid;
  }
  char c = 0;
  if (::read(fds[0], &c, 1) == 1) out.hook_sig = static_cast<unsigned char>(c);
  ::close(fds[0]);
  struct termios after {};
  EXPECT_EQ(::tcgetattr(slave, &after), 0);
  out.settings_back = after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag &&
                      after.c_lflag == before.c_lflag && after.c_cflag == before.c_cflag;
  const std::size_t on = shown.rfind("\x1b[?1049h"), off = shown.rfind("\x1b[?1049l");
  out.screen_back = on != std::string::npos && off != std::string::npos && off > on;
  ::close(slave);
  ::close(master);
  return out;
}

TEST(ExitHook, TerminalIsRestoredBeforeTheDefaultAction) {
  struct PtyCase {
    PtyStep step;
    int sig;
    int hook_sig;  // -1: the hook must not run
    bool exited;   // the hook's _exit(128 + sig), else the signal's default action
  };
  const PtyCase cases[] = {
      {PtyStep::kHookThenTerminal, SIGQUIT, SIGQUIT, true},
      {PtyStep::kHookThenTerminal, SIGXFSZ, SIGXFSZ, true},
      {PtyStep::kTerminalThenHook, SIGTERM, SIGTERM, true},
      {PtyStep::kNoHook, SIGUSR1, -1, false},
      {PtyStep::kNoHook, SIGTRAP, -1, false},
      {PtyStep::kNoHook, SIGRTMAX, -1, false},
  };
  for (const PtyCase& c : cases) {
    const PtyOutcome o = run_on_pty(c.step, c.sig);
    EXPECT_EQ(o.hook_sig, c.hook_sig) << "signal " << c.sig;
    if (c.exited) {
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 128 + c.sig)
          << "signal " << c.sig << " wait status " << o.status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.sig)
          << "signal " << c.sig << " wait status " << o.status;
    }
    EXPECT_TRUE(o.settings_back) << "signal " << c.sig;
    EXPECT_TRUE(o.screen_back) << "signal " << c.sig;
  }
}

}  // namespace
