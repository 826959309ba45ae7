/*
 * Keeps one static string per slot and lends out its bytes as pointer and length; the exported
 * readers check the slot first, while module_result relies on its caller.
 */
#include "host/module_results.h"

namespace varlok::host {

std::string& module_result(int slot) {
  static std::string results[kResultSlots];
  return results[slot];
}

}  // namespace varlok::host

namespace {

bool in_range(int slot) { return slot >= 0 && slot < varlok::host::kResultSlots; }

}  // namespace

extern "C" {

const char* host_result(int slot) {
  return in_range(slot) ? varlok::host::module_result(slot).data() : "";
}

int host_result_length(int slot) {
  return in_range(slot) ? static_cast<int>(varlok::host::module_result(slot).size()) : 0;
}

}  // extern "C"
