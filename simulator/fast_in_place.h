// The in-place statement runner: the statements that count all of their
// steps on entry and need no frame (Placement InPlace in fast_nodes.h) run by
// whoever reaches them, with no dispatch through the interpreter: a pure
// expression, a store of one, an indexed store of two, system call 1 or 2 on
// one. `steps` is the count of evaluations begun before the statement; it
// comes back counting the statement's own. The caller has checked that they
// fit below the step limit and the depth ceiling.
#pragma once

#include <cstdint>

#include "simulator/fast_pure.h"
#include "simulator/system_calls.h"

namespace varlok::simulator::fast {

[[gnu::always_inline]] inline Word run_pure(const Node* e, Word fp, std::int64_t& steps) {
  Word v = pure_value(e, fp, steps);
  steps += e->steps;
  return v;
}

[[gnu::always_inline]] inline Word run_store_pure(const Node* e, Word fp, std::int64_t& steps) {
  Word v = pure_value(e->first, fp, steps + 1);
  steps += e->steps;
  std::int64_t index = e->global ? std::int64_t{e->operand} : std::int64_t{fp} - e->operand;
  checked_store(index, v, steps);
  return v;
}

[[gnu::always_inline]] inline Word run_indexed_store_pure(const Node* e, Word fp,
                                                          std::int64_t& steps) {
  Word i = pure_value(e->first, fp, steps + 1);
  Word v = pure_value(e->second, fp, steps + 1 + e->first->steps);
  steps += e->steps;
  Word block = e->global ? Memory[e->operand] : frame_load(fp, e->operand, steps);
  checked_store(std::int64_t{block} + i, v, steps);
  return v;
}

[[gnu::always_inline]] inline Word run_sys_print(const Node* e, Word fp, std::int64_t& steps) {
  Word v = pure_value(e->first, fp, steps + 1);
  steps += e->steps;
  print_call(e->operand, v);
  return 0;
}

// Any statement that runs in place (runs_in_place).
[[gnu::always_inline]] inline Word run_in_place(const Node* e, Word fp, std::int64_t& steps) {
  switch (e->kind) {
    case kPure:
      return run_pure(e, fp, steps);
    case kStorePure:
      return run_store_pure(e, fp, steps);
    case kIndexedStorePure:
      return run_indexed_store_pure(e, fp, steps);
    default:  // kSysPrint
      return run_sys_print(e, fp, steps);
  }
}

}  // namespace varlok::simulator::fast
