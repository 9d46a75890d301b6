/*
 * Keeps a small table of files to unlink when a terminating signal arrives. The first guard to get
 * a slot installs the handlers and the last one to go restores the old ones; the handler walks the
 * table, then lets the signal kill the process.
 */
#include "pkg/util/remove_on_signal.hpp"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kelp::util {
namespace {

constexpr int kSlots = 4;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Only async-signal-safe state: fixed buffers and flags.
char g_paths[kSlots][PATH_MAX + 1];
int g_dirs[kSlots];
volatile sig_atomic_t g_used[kSlots];
int g_holders = 0;
// Meaningful only where g_installed is true for the same index.
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)];

extern "C" void RemoveAndDie(int signo) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_used[slot] != 0) {
      std::atomic_signal_fence(std::memory_order_acquire);
      ::unlinkat(g_dirs[slot], g_paths[slot], 0);
    }
  }
  // Die of the same signal, as the default action would have.
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

void Install() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current {};
    g_installed[i] = false;
    // A signal that is ignored, as SIGHUP is under nohup, or already handled keeps its
    // disposition.
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction action {};
    // All signals are blocked while the handler runs, so the one it raises again takes effect when
    // it returns.
    action.sa_handler = RemoveAndDie;
    ::sigfillset(&action.sa_mask);
    g_installed[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
  }
}

void Restore() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) : RemoveOnSignal(AT_FDCWD, path) {}

RemoveOnSignal::RemoveOnSignal(int dirFd, const std::string& name) {
  // m_slot stays -1, and the destructor then does nothing. A name of PATH_MAX bytes still fits
  // with its NUL.
  if (name.empty() || name.size() > PATH_MAX) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_used[slot] == 0) {
      std::memcpy(g_paths[slot], name.c_str(), name.size() + 1);
      g_dirs[slot] = dirFd;
      // The path is complete before a handler can see the slot in use.
      std::atomic_signal_fence(std::memory_order_release);
      g_used[slot] = 1;
      m_slot = slot;
      break;
    }
  }
  // A guard without a slot is not counted, matching the destructor's early return.
  if (m_slot >= 0 && g_holders++ == 0) Install();
}

RemoveOnSignal::~RemoveOnSignal() {
  if (m_slot < 0) return;
  // Only ends the protection; the file itself stays.
  g_used[m_slot] = 0;
  if (--g_holders == 0) Restore();
}

}  // namespace kelp::util
