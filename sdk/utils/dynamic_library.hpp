#pragma once

#include "base/error.hpp"

namespace kelp::sdk::utils {

// Opens a shared library with all its symbols bound at once. The library is
// never closed and stays loaded for the rest of the process: unloading it
// could unmap code that it registered to run at exit. Fails with the
// loader's reason, or with `fallbackReason` when the loader gives none.
Expected<void*> OpenLibrary(const char* fileName, const char* fallbackReason);

// The address of `name` in `library`, or nullptr when the library lacks it.
void* FindSymbol(void* library, const char* name);

// Stores the function `name` of `library` in `slot`; false when it is missing.
template <class F>
bool Resolve(void* library, const char* name, F& slot) {
  void* symbol = FindSymbol(library, name);
  if (symbol == nullptr) {
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace kelp::sdk::utils
