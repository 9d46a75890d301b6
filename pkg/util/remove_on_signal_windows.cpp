#include "pkg/util/remove_on_signal.hpp"

#include "base/wide_text.hpp"

#include <atomic>
#include <cstring>
#include <iterator>

#include <windows.h>

namespace kelp::util {
namespace {

// Windows has no signals: Ctrl-C, Ctrl-Break and the closing of the console
// window reach a process as console control events, handled on a thread of
// their own. The handler removes the files held and then lets the default
// handler end the process, as it would have without one.
constexpr int kSlots = 4;
constexpr std::size_t kMaxPath = 4096;

wchar_t g_paths[kSlots][kMaxPath + 1];
std::atomic<bool> g_used[kSlots];
int g_holders = 0;

BOOL WINAPI RemoveAndPassOn(DWORD /*event*/) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (g_used[slot].load(std::memory_order_acquire)) ::DeleteFileW(g_paths[slot]);
  }
  return FALSE;
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::string& path) {
  const std::wstring wide = ToWide(path);
  if (wide.empty() || wide.size() > kMaxPath) return;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!g_used[slot].load(std::memory_order_relaxed)) {
      std::memcpy(g_paths[slot], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
      // The path is complete before the handler can see the slot in use.
      g_used[slot].store(true, std::memory_order_release);
      m_slot = slot;
      break;
    }
  }
  if (m_slot >= 0 && g_holders++ == 0) ::SetConsoleCtrlHandler(RemoveAndPassOn, TRUE);
}

RemoveOnSignal::~RemoveOnSignal() {
  if (m_slot < 0) return;
  g_used[m_slot].store(false, std::memory_order_release);
  if (--g_holders == 0) ::SetConsoleCtrlHandler(RemoveAndPassOn, FALSE);
}

}  // namespace kelp::util
