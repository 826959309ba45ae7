// Group 1 of the pure expressions with an operand that is not a leaf (see
// fast_pure.h).

#include "simulator/fast_pure_tree.h"

namespace varlok::simulator::fast {

template Word pure_tree<1>(const Node* n, Word fp, std::int64_t base);

}  // namespace varlok::simulator::fast
