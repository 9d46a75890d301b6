/*
 * Implements library loading with the POSIX dlopen family; the handle from OpenLibrary is what
 * FindSymbol hands to dlsym.
 */
#include "sdk/utils/dynamic_library.hpp"

#include <dlfcn.h>

namespace kelp::sdk::utils {

Expected<void*> OpenLibrary(const char* fileName, const char* fallbackReason) {
  void* library = dlopen(fileName, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    // Reading the message also clears it, so dlerror is called once and its result kept.
    const char* reason = dlerror();
    return MakeError(reason != nullptr ? reason : fallbackReason);
  }
  return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace kelp::sdk::utils
