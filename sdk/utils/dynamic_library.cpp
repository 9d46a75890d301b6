/*
 * Looks up the listed names one by one through FindSymbol and stores each address found in its
 * slot.
 */
#include "sdk/utils/dynamic_library.hpp"

namespace kelp::sdk::utils {

bool ResolveAll(void* library, std::initializer_list<FunctionSlot> functions) {
  for (const FunctionSlot& function : functions) {
    void* symbol = FindSymbol(library, function.Name());
    // Checked before Fill, so a missing function never overwrites its slot with null.
    if (symbol == nullptr) {
      return false;
    }
    function.Fill(symbol);
  }
  return true;
}

}  // namespace kelp::sdk::utils
