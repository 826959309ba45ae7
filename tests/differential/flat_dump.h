// A readable listing of the fast evaluator's flat form (simulator/fast_code.h),
// for tests and for people working on the evaluator.
//
// One line per instruction: its index, its kind's name (a family's with its
// operator), its operands by base (F-k frame word k below FP, Rk register k,
// Kk constant k, Gk global word k), the destination register, the jump
// target, the evaluations of its block after it and the resumption point
// (site/phase) it names. Each block starts with a line of its own that gives
// its evaluations.
#pragma once

#include <string>

#include "common/bounds.h"
#include "simulator/fast_code.h"

namespace varlok::differential {

std::string dump_flat_code(const simulator::fast::Function& f);

// Loads the object file at `object_path` and compiles the function whose
// definition pair is `pair` (0: main's) into the flat form; returns its
// listing, or a line saying why there is none.
std::string dump_function_of_object(const std::string& object_path, Word pair = 0);

}  // namespace varlok::differential
