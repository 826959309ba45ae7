// The fault exit of the fast evaluator, and group 0 of the pure expressions
// with an operand that is not a leaf (see fast_pure.h).

#include "simulator/fast_pure.h"

#include "simulator/fast_pure_tree.h"

namespace varlok::simulator::fast {

void fault_at(const char* message, std::int64_t count) {
  step_counter = count;
  fatal_error(message);
}

Word pure_value_out_of_line(const Node* n, Word fp, std::int64_t base) {
  return pure_value(n, fp, base);
}

template Word pure_tree<0>(const Node* n, Word fp, std::int64_t base);

}  // namespace varlok::simulator::fast
