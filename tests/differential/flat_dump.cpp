// The listing of the flat form (flat_dump.h).
#include "tests/differential/flat_dump.h"

#include <sstream>

#include "common/opcodes.h"
#include "simulator/fast_compiler.h"
#include "simulator/fast_instructions.h"
#include "simulator/loader.h"
#include "simulator/machine.h"
#include "simulator/simulator_driver.h"

namespace varlok::differential {

namespace {

using simulator::fast::Insn;
using simulator::fast::Operand;

// The offset keeps its sign, so the first word below the frame pointer prints as F-1.
std::string operand_text(Operand v) {
  switch (v.base) {
    case simulator::fast::kFrameBase:
      return "F" + std::to_string(v.offset);
    case simulator::fast::kRegisterBase:
      return "R" + std::to_string(v.offset);
    case simulator::fast::kConstantBase:
      return "K" + std::to_string(v.offset);
    default:
      return "G" + std::to_string(v.offset);
  }
}

// A per-operator family shares one name, so the mnemonic is added to tell its members apart, as in
// "LoopStep *".
std::string kind_text(const Insn& i) {
  const simulator::fast::InstructionInfo& info = simulator::fast::instruction_info(i.op);
  std::string name = info.name;
  if (info.family == simulator::fast::Family::PerOperator) {
    name += std::string(" ") + opcode_table::kTable.rows[info.opcode].mnemonic;
  }
  return name;
}

}  // namespace

std::string dump_flat_code(const simulator::fast::Function& f) {
  using namespace simulator::fast;
  std::ostringstream out;
  for (int k = 0; k < f.length; ++k) {
    const Insn& i = f.code[k];
    // A block marker has no operands or target, but it still takes an index, so the numbers
    // printed after "to" match the line numbers of the listing.
    if (i.op == kBlock) {
      out << k << ": Block " << i.evaluations() << "\n";
      continue;
    }
    out << k << ":   " << kind_text(i);
    const InstructionInfo& info = instruction_info(i.op);
    if (info.shape != Shape::Any || i.op == kSys || i.op == kNew || i.op == kReturnTop ||
        i.op == kReturnNested) {
      out << " " << operand_text(i.first());
      if (info.shape == Shape::Pair || info.shape == Shape::StoreTarget) {
        out << " " << operand_text(i.second());
      }
      // The shape accounts for two operands at most, so kinds with a third are named here. A
      // PushMore of two values stops at the second, as in "PushMore K6 K3"; a loop step also shows
      // where it stores, the last F-1 of "LoopStep * F-1 K2 F-1".
      bool third = i.op == kStoreIndexed || (i.op == kPushMore && i.values() == 3) ||
                   in_family(i.op, kLoopStepFirst);
      if (third) out << " " << operand_text(i.third());
    }
    if (i.op == kCall || i.op == kCallReference || i.op == kFunNode) out << " pair " << i.pair();
    if (i.op == kNested || i.op == kReference) out << " word " << i.word();
    if (i.op == kSys) out << " sys " << i.system_call();
    if (i.op == kReturn) out << " frame " << i.frame_words();
    bool writes = i.op == kMove || i.op == kLoadIndexed || i.op == kCall ||
                  i.op == kCallReference || i.op == kFunNode || i.op == kNested ||
                  i.op == kReference || i.op == kSys || i.op == kNew ||
                  in_family(i.op, kOperatorFirst) || in_family(i.op, kLoopStepFirst);
    if (writes) out << " -> R" << i.dest();
    // The subtraction gives an index only for a pointer into this function's own code array, so
    // the three kinds excluded here print no target.
    if (i.to != nullptr && i.op != kCall && i.op != kFunNode && i.op != kNested) {
      out << " to " << (i.to - f.code);
    }
    // Printed for every instruction but a block marker, so an operand is always followed by a
    // space and a search for "K3 " cannot match K30.
    out << " back " << i.back;
    if (i.resumes()) out << " at " << i.site << "/" << i.phase;
    out << "\n";
  }
  return out.str();
}

// Compiled code and code marks are cleared after loading and before function_at, so the listing
// comes from the object just loaded and not from an earlier one.
std::string dump_function_of_object(const std::string& object_path, Word pair) {
  simulator::reset_simulator();
  Word entry = simulator::load_object_file(object_path.c_str());
  if (pair == 0) pair = entry;
  // All entries are null: the function is compiled only to be listed and is not run here.
  static const void* const no_handlers[simulator::fast::kHandlerSlots] = {};
  simulator::fast::reset_compiled_code();
  simulator::clear_code_marks();
  const simulator::fast::Function* f = simulator::fast::function_at(pair, no_handlers);
  if (f == nullptr || !f->compiled) return "not compiled\n";
  return dump_flat_code(*f);
}

}  // namespace varlok::differential
