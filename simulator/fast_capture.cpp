// The fast evaluator's state as the explicit walk's records (fast_capture.h).
//
// Each piece of running code (the entry code, a function, nested code) has
// one point reached: the capture point for the running one, and for each
// caller the instruction that entered its callee. From that point's site up
// through the parents to the code's root site are the evaluations in
// progress in that code, each waiting for one element: the child's place in
// its parent (Site::child), or the point's phase. A call waits for the
// function's evaluation, which a callee's root stands for; the root of the
// entry code or of nested code is not an evaluation of its own.
#include "simulator/fast_capture.h"

#include "common/opcodes.h"
#include "common/word.h"
#include "simulator/machine.h"

namespace varlok::simulator {

namespace {

using fast::Function;
using fast::Site;

Word tail(Word cell) { return Memory[cell + 1]; }

// The list cell whose head is element `child` of site s.
Word place_of(const Site& s, int child) {
  switch (s.kind) {
    case fast::kSiteIf:
      return child == 0 ? s.args : child == 1 ? tail(s.args) : tail(tail(s.args));
    case fast::kSiteWhile:
    case fast::kSiteOperator:
    case fast::kSiteIndexedStore:
      return child == 0 ? s.args : tail(s.args);
    case fast::kSiteDo:
      return s.cells[child];
    case fast::kSiteCall:
      return s.cells[child >> 1];
    default:
      return s.args;
  }
}

Word pending(const Site& s, const Word* registers) {
  if (!s.has_pending) return 0;
  if (s.pending.base == fast::kRegisterBase) return registers[s.pending.offset];
  return s.pending.offset;
}

// A word evaluated as a node: a pair (head and argument list) or an
// instruction word on its own.
Evaluation record_of(Word x, Word place) {
  const bool pair = is_instruction(x) == 0;
  Decoded d = decode_word(pair ? Memory[x] : x);
  return Evaluation{x,           place, pair ? tail(x) : 0, 0, 0, d.operand,
                    static_cast<std::uint8_t>(d.opcode), 0};
}

// The record of site s waiting for its element `child` (a call: also for
// its function, child kPhaseDone).
Evaluation waiting(const Site& s, Word place, int child, const Word* registers) {
  Evaluation e = record_of(s.word, place);
  switch (s.kind) {
    case fast::kSiteIf:
      e.phase = child == 0 ? 1 : 2;
      break;
    case fast::kSiteWhile:
      e.phase = child == 0 ? 1 : 2;
      e.value = pending(s, registers);
      break;
    case fast::kSiteDo:
      e.phase = 1;
      e.cursor = s.cells[child];
      break;
    case fast::kSiteOperator:
    case fast::kSiteIndexedStore:
      e.phase = child == 0 ? 1 : 2;
      if (child != 0) e.value = pending(s, registers);
      break;
    case fast::kSiteCall:
      if (child == fast::kPhaseDone) {
        e.phase = 3;
      } else {
        e.phase = (child & 1) == 0 ? 1 : 2;
        e.cursor = s.cells[child >> 1];
      }
      break;
    default:
      e.phase = 1;
      break;
  }
  return e;
}

// A function's evaluation with its frame built, its body running.
Evaluation fun_record(Word x, Word place) {
  Evaluation e = record_of(x, place);
  e.phase = 2;
  return e;
}

// The records of code f from its root down to site `site` waiting for
// element `child`, the root's element at `root_place`; returns the place of
// that element.
Word chain(const Function* f, const Word* registers, int site, int child, Word root_place,
           std::vector<Evaluation>& out) {
  // The sites from `site` up to the root's element, innermost first.
  thread_local std::vector<int> path;
  path.clear();
  for (int k = site; f->sites[k].parent >= 0; k = f->sites[k].parent) path.push_back(k);
  Word place = root_place;
  for (std::size_t j = path.size(); j-- > 0;) {
    const Site& s = f->sites[path[j]];
    int c = j == 0 ? child : f->sites[path[j - 1]].child;
    out.push_back(waiting(s, place, c, registers));
    if (j > 0 || c != fast::kPhaseDone) place = place_of(s, c);
  }
  return place;
}

// Where the element of code f's root is read from, given the place handed
// down from the caller (for nested code).
Word root_place(const Function* f, Word handed) {
  switch (f->sites[0].kind) {
    case fast::kSiteFun:
      return f->body_list;
    case fast::kSiteNested:
      return handed;
    default:
      return 0;
  }
}

}  // namespace

void capture_stack(const FastPoint& point, std::vector<Evaluation>& out) {
  out.clear();
  const int levels = static_cast<int>(point.act - point.base);
  // The registers of each level start after its caller's.
  thread_local std::vector<const Word*> registers;
  registers.assign(static_cast<std::size_t>(levels) + 1, nullptr);
  registers[static_cast<std::size_t>(levels)] = point.registers;
  for (int j = levels; j-- > 0;) {
    const Function* caller = point.base[j + 1].fn;
    registers[static_cast<std::size_t>(j)] = registers[static_cast<std::size_t>(j) + 1] - caller->registers;
  }
  Word handed = 0;
  for (int j = 0; j <= levels; ++j) {
    const bool top = j == levels;
    const Function* f = top ? point.fn : point.base[j + 1].fn;
    const Word* r = registers[static_cast<std::size_t>(j)];
    const Word start = root_place(f, handed);
    if (top) {
      int site = point.site;
      int phase = point.phase;
      const Site& s = f->sites[site];
      // A fun node evaluated in place has returned: its parent has its value.
      if (s.kind == fast::kSiteInlineFun) {
        phase = s.child;
        site = s.parent;
      }
      chain(f, r, site, phase, start, out);
      break;
    }
    const fast::Insn& entered = *point.base[j + 1].call;
    const Site& s = f->sites[entered.site];
    if (entered.op == fast::kCall) {
      chain(f, r, entered.site, fast::kPhaseDone, start, out);
      out.push_back(fun_record(s.number, 0));
    } else if (entered.op == fast::kFunNode) {
      out.push_back(fun_record(s.word, chain(f, r, s.parent, s.child, start, out)));
    } else {
      // Nested code: the node it evaluates is the element the site waits for.
      handed = chain(f, r, entered.site, entered.phase, start, out);
    }
  }
}

WalkRegisters capture_registers(const FastPoint& point, const std::vector<Evaluation>& stack,
                                std::int64_t stores) {
  // Every evaluation begun has been entered; those in progress have not
  // returned.
  const std::int64_t depth = static_cast<std::int64_t>(stack.size());
  WalkRegisters regs;
  regs.enters = step_counter;
  regs.at.events = 2 * step_counter - depth;
  regs.at.stores = stores;
  for (const Evaluation& e : stack) {
    if (e.opcode == OpFun) ++regs.frames;
  }
  regs.value = point.value;
  regs.recent_count = step_counter - depth;
  regs.recent_slot = static_cast<int>(regs.recent_count % kRecentValues);
  return regs;
}

bool value_is_read(const Evaluation& e) {
  if (e.phase == 254) return true;  // done: the value is the result
  switch (static_cast<Opcode>(e.opcode)) {
    case OpWhile:
      return e.phase == 1;
    case OpStx:
    case OpSty:
      return e.phase == 2;
    default:
      return is_operator(e.opcode) && e.phase == 2;
  }
}

bool same_record(const Evaluation& a, const Evaluation& b) {
  if (a.x != b.x || a.place != b.place || a.args != b.args || a.cursor != b.cursor ||
      a.operand != b.operand || a.opcode != b.opcode || a.phase != b.phase) {
    return false;
  }
  return !value_is_read(a) || a.value == b.value;
}

}  // namespace varlok::simulator
