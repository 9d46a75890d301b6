#pragma once

#include "base/error.hpp"

#include <initializer_list>

namespace kelp::sdk::utils {

// Opens a shared library. Functions of libraries that allow it are bound on
// their first call, as when a program is linked with them: libcurl brings
// some thirty libraries (Kerberos, LDAP, ...) of which a call uses little,
// and binding all their functions at once would cost some 2.6 million
// instructions of symbol lookups for nothing. The library is never closed and stays loaded for
// the rest of the process: unloading it could unmap code that it registered
// to run at exit. Fails with the loader's reason, or with `fallbackReason`
// when the loader gives none. On Windows the libraries are linked in and
// nothing is loaded: the handle names the table of their linked functions,
// found under the Linux file name ("libcurl.so.4", "libcrypto.so.3").
Expected<void*> OpenLibrary(const char* fileName, const char* fallbackReason);

// The address of `name` in `library`, or nullptr when the library lacks it.
void* FindSymbol(void* library, const char* name);

// One function of a library and the slot of a module's table of function
// pointers that it goes into.
class FunctionSlot {
 public:
  template <class F>
  FunctionSlot(const char* name, F& slot) : m_name(name), m_slot(&slot), m_store(&Store<F>) {}

  const char* Name() const { return m_name; }
  void Fill(void* symbol) const { m_store(m_slot, symbol); }

 private:
  template <class F>
  static void Store(void* slot, void* symbol) {
    *static_cast<F*>(slot) = reinterpret_cast<F>(symbol);
  }

  const char* m_name;
  void* m_slot;
  void (*m_store)(void*, void*);
};

// Fills every slot from `library`; false when it lacks one of the functions
// (the slots before it are filled, the rest left as they were).
bool ResolveAll(void* library, std::initializer_list<FunctionSlot> functions);

}  // namespace kelp::sdk::utils
