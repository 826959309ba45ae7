// What each binary operator computes: the one place that gives the operators
// of the opcode table (common/opcodes.h) their meaning, used by the reference
// walk and by the fast evaluator alike.
//
// All arithmetic is on 32-bit words and wraps. Division truncates toward
// zero; -2147483648 / -1 wraps to -2147483648; a zero divisor is the one
// fault, reported through `fault("division by zero")`, which does not
// return. Comparisons give 1 or 0. Shifts take the low 5 bits of the count;
// >> keeps the sign.
#pragma once

#include "common/opcodes.h"
#include "common/word.h"

namespace varlok::simulator {

template <int Opcode>
inline constexpr bool kHasMeaning = false;

template <int Opcode, class Fault>
[[gnu::always_inline]] inline Word apply_operator(Word a, Word b, Fault fault) {
  static_assert(is_operator(Opcode));
  if constexpr (Opcode == OpAdd) {
    return wrap_add(a, b);
  } else if constexpr (Opcode == OpSub) {
    return wrap_sub(a, b);
  } else if constexpr (Opcode == OpMul) {
    return wrap_mul(a, b);
  } else if constexpr (Opcode == OpDiv) {
    if (b == 0) fault("division by zero");
    if (b == -1) return wrap_sub(0, a);  // the one quotient that overflows
    return a / b;
  } else if constexpr (Opcode == OpEq) {
    return a == b;
  } else if constexpr (Opcode == OpLt) {
    return a < b;
  } else if constexpr (Opcode == OpGt) {
    return a > b;
  } else if constexpr (Opcode == OpAnd) {
    return a & b;
  } else if constexpr (Opcode == OpShr) {
    return shift_right(a, b);
  } else if constexpr (Opcode == OpShl) {
    return shift_left(a, b);
  } else {
    static_assert(kHasMeaning<Opcode>, "operator without a meaning");
    return 0;
  }
}

// The operator `opcode` (an operator of the table) on a and b.
template <class Fault>
inline Word apply_any_operator(int opcode, Word a, Word b, Fault fault) {
  switch (opcode) {
#define VARLOK_APPLY_CASE(name) \
  case Op##name:                \
    return apply_operator<Op##name>(a, b, fault);
    VARLOK_OPERATORS(VARLOK_APPLY_CASE)
#undef VARLOK_APPLY_CASE
    default:
      return 0;
  }
}

}  // namespace varlok::simulator
