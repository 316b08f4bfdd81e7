// The terminal backend: the controlling terminal (/dev/tty) in raw mode, with
// its own writer (termrender.h) and decoder (keydecode.h); no curses library.
//
// Escape sequences sent by this file (the frames' own are listed in
// termrender.h):
//   on start            ESC [ ? 1049 h        alternate screen
//                       ESC [ ? 7 l           autowrap off
//                       ESC [ ? 1000 h        mouse button reports
//                       ESC [ ? 1006 h        ... in the SGR encoding
//                       (the mouse modes only where mouse reporting is used)
//   on every way out    ESC [ ? 1006 l  ESC [ ? 1000 l   mouse modes off
//                       ESC [ 0 m             default colours
//                       ESC [ 0 SP q          the terminal's own cursor shape
//                       ESC [ ? 25 h          cursor shown
//                       ESC [ ? 7 h           autowrap on
//                       ESC [ ? 1049 l        back to the normal screen
//   bell                BEL (0x07)
//
// Raw mode: no echo, no canonical input, ISIG off (Ctrl+C arrives as the key
// 0x2E03), no flow control, no CR/NL translation either way. The terminal is
// put back on exit (atexit through plat_shutdown), on an uncaught exception
// (std::set_terminate) and on every signal whose default action ends the
// process, which then follows. Those signals come in two groups:
//   stop requests   sent by a user, another program or the kernel to end the
//                   program: SIGHUP SIGINT SIGQUIT SIGTERM SIGPIPE SIGALRM
//                   SIGUSR1 SIGUSR2 SIGIO SIGPROF SIGVTALRM SIGXCPU SIGXFSZ
//                   SIGPWR SIGSTKFLT and the real-time signals SIGRTMIN to
//                   SIGRTMAX. The terminal is restored, then the program's
//                   exit hook (plat_set_exit_hook) runs, with or without a
//                   terminal, then the default action.
//   faults          SIGILL SIGTRAP SIGABRT SIGBUS SIGFPE SIGSEGV SIGSYS: the
//                   program itself went wrong. The terminal is restored and
//                   the default action (a core dump) follows at once; the hook
//                   does not run, since the program's memory can no longer be
//                   trusted and the core should show it as it was.
// A stop request the program was started with ignored stays ignored, and one
// the program has a handler of its own for keeps it (that handler decides).
// A fault that really happens cannot be ignored (the kernel ends the process
// all the same), so the fault handler is installed in any case and passes
// over only a fault signal that was ignored at the start and merely sent (by
// kill or raise).
// SIGTSTP leaves raw mode before stopping and SIGCONT enters it again and has
// the screen drawn whole, as does SIGWINCH.
//
// Frames: the cells changed since the last frame are sent in one write() when
// the program waits for input (plat_kbd_test/plat_kbd_read/plat_delay), and
// while it works at most every kFrameIntervalMs, checked on every change with
// the coarse monotonic clock. While the terminal is smaller than 80x25 a
// notice naming the size needed is shown instead.
//
// Settings: ZOL_BLINK=bright shows the blink bit as a bright background;
// ZOL_MOUSE=0 turns mouse reporting off (it is also off for TERM=linux and
// TERM=dumb, whose terminals have no xterm mouse reports).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/keydecode.h"
#include "platform/plat_internal.h"
#include "platform/termrender.h"

namespace zol::plat {

namespace {

constexpr int kFrameIntervalMs = 30;
constexpr int kMaxBlockMs = 250;  // a blocking wait looks at resize and resume flags this often

// The two groups of ending signals (see the top of this file).
enum SigGroup : std::uint8_t { kNotEnding, kStopRequest, kFault };

SigGroup sig_group(int sig) {
  switch (sig) {
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
      return kFault;
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGPIPE:
    case SIGALRM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGIO:
    case SIGPROF:
    case SIGVTALRM:
    case SIGXCPU:
    case SIGXFSZ:
#ifdef SIGPWR
    case SIGPWR:
#endif
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
      return kStopRequest;
    default:
      return sig >= SIGRTMIN && sig <= SIGRTMAX ? kStopRequest : kNotEnding;
  }
}

int g_fd = -1;
struct termios g_saved;
struct termios g_raw_mode;
volatile sig_atomic_t g_raw = 0;        // raw mode and alternate screen in effect
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
std::string g_enter_seq, g_leave_seq;
// Copies for the signal handlers, which must not touch std::string.
char g_enter_buf[128], g_leave_buf[160];
std::size_t g_enter_len = 0, g_leave_len = 0;

TermFrame g_shown;
bool g_shown_valid = false;
bool g_notice_shown = false;
int g_cols = SCREEN_WIDTH, g_rows = SCREEN_HEIGHT;
bool g_dirty = true;
std::uint64_t g_last_frame_ms = 0;
KeyDecoder g_dec;
TermRenderOptions g_opt;
struct timespec g_start;
std::terminate_handler g_prev_terminate = nullptr;
// Per signal number: the disposition found by term_start, whether term_start
// replaced it, and for the faults whether it was SIG_IGN then.
struct sigaction g_old_action[NSIG];
bool g_replaced[NSIG] = {};
volatile sig_atomic_t g_started_ignored[NSIG] = {};
struct sigaction g_old_tstp, g_old_cont, g_old_winch;
bool g_tstp_installed = false;
PlatExitHook volatile g_exit_hook = nullptr;
bool g_hook_handlers = false;  // stop-request handlers installed by plat_set_exit_hook

// ---------------------------------------------------------------------------
// Async-signal-safe pieces.

void write_all(const char* p, std::size_t n) {
  while (n > 0 && g_fd >= 0) {
    const ssize_t w = ::write(g_fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // hung up or gone: nothing more can be shown
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void leave_raw() {
  if (!g_raw) return;
  g_raw = 0;
  write_all(g_leave_buf, g_leave_len);
  ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

void enter_raw() {
  if (g_raw || g_fd < 0) return;
  ::tcsetattr(g_fd, TCSADRAIN, &g_raw_mode);
  write_all(g_enter_buf, g_enter_len);
  g_raw = 1;
}

void default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Runs with every other signal blocked, so that a second signal cannot cut
// into the restore or the hook; the raised signal is taken, by its default
// action, once the handler returns.
void on_stop_request(int sig) {
  leave_raw();
  if (PlatExitHook hook = g_exit_hook) hook(sig);
  default_action(sig);
}

// Installed with SA_NODEFER: the raised signal ends the process at once. A
// real fault that returned here would fault again, now with the default
// action in place.
void on_fault(int sig, siginfo_t* info, void*) {
  if (sig > 0 && sig < NSIG && g_started_ignored[sig] && info && info->si_code <= 0) return;
  leave_raw();
  default_action(sig);
}

void on_tstp(int) {
  leave_raw();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
}

void install_tstp();

void on_cont(int) {
  install_tstp();
  enter_raw();
  g_continued = 1;
}

void on_winch(int) { g_resized = 1; }

void on_terminate() {
  leave_raw();
  if (g_prev_terminate)
    g_prev_terminate();
  else
    std::abort();
}

void install_tstp() {
  struct sigaction sa {};
  sa.sa_handler = on_tstp;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTSTP, &sa, nullptr);
}

// ---------------------------------------------------------------------------

std::uint64_t now_ms(clockid_t clock) {
  struct timespec t;
  ::clock_gettime(clock, &t);
  const std::int64_t ms = static_cast<std::int64_t>(t.tv_sec - g_start.tv_sec) * 1000 +
                          (t.tv_nsec - g_start.tv_nsec) / 1000000;
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void read_size() {
  struct winsize ws {};
  if (::ioctl(g_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    g_cols = ws.ws_col;
    g_rows = ws.ws_row;
  } else {
    g_cols = SCREEN_WIDTH;
    g_rows = SCREEN_HEIGHT;
  }
}

// Resize and resume: what is on the terminal is no longer known.
bool take_flags() {
  bool redraw = false;
  if (g_resized) {
    g_resized = 0;
    read_size();
    redraw = true;
  }
  if (g_continued) {
    g_continued = 0;
    read_size();
    redraw = true;
  }
  if (redraw) {
    g_shown_valid = false;
    g_notice_shown = false;
    g_dirty = true;
  }
  return redraw;
}

void current_frame(TermFrame* f) {
  std::memcpy(f->ch, g_screen.ch, sizeof f->ch);
  std::memcpy(f->at, g_screen.at, sizeof f->at);
  f->cursor_col = g_screen.win_left + g_screen.cur_x - 1;
  f->cursor_row = g_screen.win_top + g_screen.cur_y - 1;
  f->cursor_shape = plat_cursor_visible_shape();
}

void draw_frame() {
  if (g_cols < SCREEN_WIDTH || g_rows < SCREEN_HEIGHT) {
    if (!g_notice_shown) {
      const std::string s = term_render_notice(g_cols, g_rows);
      write_all(s.data(), s.size());
      g_notice_shown = true;
    }
    g_shown_valid = false;
  } else {
    TermFrame f;
    current_frame(&f);
    const std::string s = term_render(g_shown_valid ? &g_shown : nullptr, f, g_opt);
    if (!s.empty()) write_all(s.data(), s.size());
    g_shown = f;
    g_shown_valid = true;
    g_notice_shown = false;
  }
  g_dirty = false;
  g_last_frame_ms = now_ms(CLOCK_MONOTONIC_COARSE);
}

void deliver(const std::vector<KeyEvent>& evs) {
  for (const KeyEvent& e : evs) {
    if (!e.release) {
      g_input.keys.push_back(e.key);
      continue;
    }
    if (!g_input.mouse_available) continue;
    ++g_input.release_count[e.button];
    g_input.release_col[e.button] = e.col;
    g_input.release_row[e.button] = e.row;
  }
}

void end_input(std::vector<KeyEvent>* evs) {
  keydec_finish(&g_dec, evs);
  g_input.ended = true;
}

void copy_seq(const std::string& s, char* buf, std::size_t cap, std::size_t* len) {
  *len = s.size() < cap ? s.size() : cap;
  std::memcpy(buf, s.data(), *len);
}

bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

// Installs the stop-request handler for sig where sig still has its default
// action (not where it is ignored, has a handler of the program's, or this
// one already). Returns whether it did; the disposition found goes to *old.
bool install_stop_request(int sig, struct sigaction* old = nullptr) {
  struct sigaction found {};
  ::sigaction(sig, nullptr, &found);
  if (old) *old = found;
  if ((found.sa_flags & SA_SIGINFO) || found.sa_handler != SIG_DFL) return false;
  struct sigaction sa {};
  sa.sa_handler = on_stop_request;
  sigfillset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

void install_ending_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    const SigGroup group = sig_group(sig);
    if (group == kNotEnding) continue;
    struct sigaction old {};
    if (group == kStopRequest) {
      g_replaced[sig] = install_stop_request(sig, &old);
    } else {
      struct sigaction sa {};
      sa.sa_sigaction = on_fault;
      sa.sa_flags = SA_SIGINFO | SA_NODEFER;
      sigfillset(&sa.sa_mask);
      for (int f = 1; f < NSIG; ++f)
        if (sig_group(f) == kFault) sigdelset(&sa.sa_mask, f);
      ::sigaction(sig, nullptr, &old);
      g_started_ignored[sig] = old.sa_handler == SIG_IGN;
      g_replaced[sig] = ::sigaction(sig, &sa, nullptr) == 0;
    }
    g_old_action[sig] = old;
  }
}

}  // namespace

bool term_start() {
  if (g_fd >= 0) return true;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!::isatty(fd) || ::tcgetattr(fd, &g_saved) != 0) {
    ::close(fd);
    return false;
  }
  g_fd = fd;
  ::clock_gettime(CLOCK_MONOTONIC, &g_start);

  g_raw_mode = g_saved;
  g_raw_mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  g_raw_mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_raw_mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  g_raw_mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  g_raw_mode.c_cflag |= CS8;
  g_raw_mode.c_cc[VMIN] = 1;
  g_raw_mode.c_cc[VTIME] = 0;

  const char* term = std::getenv("TERM");
  const bool mouse = !env_is("ZOL_MOUSE", "0") && term && *term && std::strcmp(term, "dumb") != 0 &&
                     std::strncmp(term, "linux", 5) != 0;
  g_input.mouse_available = mouse;
  g_opt.blink_as_bright = env_is("ZOL_BLINK", "bright");

  g_enter_seq = "\x1b[?1049h\x1b[?7l";
  if (mouse) g_enter_seq += "\x1b[?1000h\x1b[?1006h";
  g_leave_seq = std::string(mouse ? "\x1b[?1006l\x1b[?1000l" : "") + "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";
  copy_seq(g_enter_seq, g_enter_buf, sizeof g_enter_buf, &g_enter_len);
  copy_seq(g_leave_seq, g_leave_buf, sizeof g_leave_buf, &g_leave_len);

  install_ending_handlers();
  ::sigaction(SIGTSTP, nullptr, &g_old_tstp);
  g_tstp_installed = g_old_tstp.sa_handler != SIG_IGN;
  if (g_tstp_installed) install_tstp();
  {
    struct sigaction sa {};
    sa.sa_handler = on_cont;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGCONT, &sa, &g_old_cont);
    sa.sa_handler = on_winch;
    ::sigaction(SIGWINCH, &sa, &g_old_winch);
  }
  g_prev_terminate = std::set_terminate(on_terminate);

  g_dec = KeyDecoder{};
  g_resized = 0;
  g_continued = 0;
  read_size();
  enter_raw();
  g_shown_valid = false;
  g_notice_shown = false;
  g_dirty = true;
  draw_frame();
  return true;
}

void term_stop() {
  if (g_fd < 0) return;
  leave_raw();
  std::set_terminate(g_prev_terminate);
  // What was found is put back, except that the hook's handlers stay when a
  // hook has been set: the program keeps them without a terminal.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_replaced[sig]) continue;
    g_replaced[sig] = false;
    if (g_hook_handlers && sig_group(sig) == kStopRequest) continue;
    ::sigaction(sig, &g_old_action[sig], nullptr);
  }
  if (g_tstp_installed) ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
  ::sigaction(SIGCONT, &g_old_cont, nullptr);
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  ::close(g_fd);
  g_fd = -1;
}

}  // namespace zol::plat

void plat_set_exit_hook(PlatExitHook hook) {
  using namespace zol::plat;
  g_exit_hook = hook;
  if (g_hook_handlers) return;
  g_hook_handlers = true;
  // While the terminal backend runs, its handlers are these already, and they
  // stay when it stops.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig_group(sig) == kStopRequest) install_stop_request(sig);
}

namespace zol::plat {

void term_flush(bool force) {
  if (g_fd < 0 || !g_raw) return;
  if (!force) {
    g_dirty = true;
    if (now_ms(CLOCK_MONOTONIC_COARSE) < g_last_frame_ms + kFrameIntervalMs) return;
  }
  take_flags();
  if (!g_dirty) return;
  draw_frame();
}

void term_poll_input(int timeout_ms) {
  if (g_fd < 0 || g_input.ended) return;
  std::vector<KeyEvent> evs;
  const std::uint64_t start = term_clock();
  for (;;) {
    if (take_flags()) draw_frame();
    const std::uint64_t now = term_clock();
    keydec_tick(&g_dec, now, &evs);
    if (!evs.empty()) break;
    int wait;
    if (timeout_ms < 0) {
      wait = kMaxBlockMs;
    } else {
      const std::uint64_t end = start + static_cast<std::uint64_t>(timeout_ms);
      wait = now >= end ? 0 : static_cast<int>(end - now);
    }
    const int esc_wait = keydec_timeout(&g_dec, now);
    if (esc_wait >= 0 && esc_wait < wait) wait = esc_wait;
    struct pollfd p {g_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      end_input(&evs);
      break;
    }
    if (r > 0) {
      if (p.revents & POLLIN) {
        std::uint8_t buf[256];
        const ssize_t n = ::read(g_fd, buf, sizeof buf);
        if (n > 0) {
          keydec_feed(&g_dec, buf, static_cast<std::size_t>(n), term_clock(), &evs);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          end_input(&evs);
          break;
        }
      } else if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        end_input(&evs);
        break;
      }
    }
    if (!evs.empty()) break;
    if (timeout_ms >= 0 && term_clock() >= start + static_cast<std::uint64_t>(timeout_ms) &&
        keydec_timeout(&g_dec, term_clock()) != 0)
      break;
  }
  deliver(evs);
}

std::uint64_t term_clock() {
  if (g_fd < 0) return 0;
  return now_ms(CLOCK_MONOTONIC);
}

void term_bell() {
  if (g_fd >= 0) write_all("\a", 1);
}

}  // namespace zol::plat
