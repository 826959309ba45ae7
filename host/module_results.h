// The buffers in which a WebAssembly module's functions leave their answers
// (a listing, an object file, a JSON description) for its JavaScript to read,
// and the two functions every module exports to read them. An answer is
// handed over as (pointer, length) and stays valid until the function that
// wrote it is called again.
//
// The page keeps several answers of one compile apart (ResultSlot); the
// language server and the debug adapter use slot 0.
#pragma once

#include <string>

namespace varlok::host {

inline constexpr int kResultSlots = 8;

// The buffer of `slot` (0 <= slot < kResultSlots).
std::string& module_result(int slot = 0);

}  // namespace varlok::host

extern "C" {
// The answer of `slot`: where it starts, and its length in bytes. A slot
// out of range has an empty answer.
const char* host_result(int slot);
int host_result_length(int slot);
}
