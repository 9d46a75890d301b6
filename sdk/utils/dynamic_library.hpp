#pragma once

#include "base/error.hpp"

namespace kelp::sdk::utils {

// Opens a shared library. Functions of libraries that allow it are bound on
// their first call, as when a program is linked with them: libcurl brings
// some thirty libraries (Kerberos, LDAP, ...) of which a call uses little,
// and binding all their functions at once would cost some 2.6 million
// instructions of symbol lookups for nothing. The library is never closed and stays loaded for
// the rest of the process: unloading it could unmap code that it registered
// to run at exit. Fails with the loader's reason, or with `fallbackReason`
// when the loader gives none.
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
