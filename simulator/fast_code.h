// The flat form of the code: what the compiler (fast_compiler.cpp) makes of a
// function and what the interpreter (fast_interpreter.cpp) runs.
//
// A function's code tree is compiled once, when it is first called, into one
// array of instructions for a machine with registers. The operands of an
// instruction name a frame word (Memory[FP - k]), a register of the running
// function, a constant or a global word (Memory[k]); leaves of the tree (get,
// lit, str, ld, nil) never become instructions of their own.
//
// Blocks and steps. The instructions from one label to the next form a block
// (it may leave early through a conditional jump). The block's first
// instruction, kBlock, counts every evaluation of the block at once and checks
// the step limit once. Each instruction also carries `back`, the evaluations
// of its block that come after it, so that a fault, a system call or a
// hand-over to the plain walk knows the exact count of evaluations begun.
//
// Sites. Every node that can be in progress when the plain walk has to take
// over (fast_handover.cpp) has a Site: its kind, its parent, its place in
// the parent, its nesting depth inside the function and what the plain walk
// needs to finish it (its argument list, list cells, pending operands). An
// instruction that can be such a point names the site to resume and the
// phase of that site.
//
// Nested code. The compiler follows a function's tree only so deep
// (kMaxNesting); a node below that becomes a kNested instruction, and the
// subtree from that node is compiled on its first evaluation into code of its
// own, which runs on the caller's frame and returns its value to the
// instruction. So a nest of any depth runs on the interpreter's stack of
// activations, never on the host's.
#pragma once

#include <cstdint>

#include "common/bounds.h"
#include "common/opcodes.h"
#include "simulator/fast_instructions.h"

namespace varlok::simulator::fast {

// Where an operand is read.
enum OperandBase : std::uint8_t {
  kFrameBase,     // Memory[FP - k]: offset -k
  kRegisterBase,  // register k of the running function
  kConstantBase,  // the constant k itself
  kGlobalBase,    // Memory[k]
};

// The registers one function (or the entry code) may have; a larger one runs
// in the reference walk.
inline constexpr int kMaxRegisters = 1 << 12;

struct Operand {
  std::uint8_t base;
  std::int32_t offset;
};

// An instruction: its kind (fast_instructions.h), the interpreter's handler
// for it, its operands and what the step count and a hand-over need. The
// accessors name each field by the role it has in the kinds that use it.
struct Insn {
  const void* go;  // the interpreter's handler for `op`
  union {
    Insn* to;           // jump target
    Insn* callee_code;  // call or nested code, once its callee is known
  };
  FastOp op;
  std::uint8_t sa, sb, sc;  // operand bases
  // Operand offsets. A call or nested code has no operands; once its callee
  // is known the same words hold what entering it checks.
  union {
    std::int32_t a;
    std::int32_t deepest_caller;  // the deepest fun depth the caller may have
  };
  union {
    std::int32_t b;
    std::int32_t call_registers;  // the registers of caller and callee together
  };
  union {
    std::int32_t c;
    std::int32_t callee_high;  // the callee's H
  };
  std::int32_t d;      // destination register, or a block's evaluations
  std::int32_t back;   // evaluations of the block after this instruction
  std::int32_t site;   // resume site (-1: none)
  std::int32_t phase;  // resume phase
  std::int32_t x;      // pair, word, system call number, or values pushed
  std::int32_t y;      // call, nested code: depth of its node in this function
  const struct Function* callee;  // call or nested code, once it is known

  Operand first() const { return {sa, a}; }
  Operand second() const { return {sb, b}; }
  Operand third() const { return {sc, c}; }
  Operand value() const { return first(); }         // stores, pushes, returns
  Operand index() const { return second(); }        // indexed loads and stores
  Operand stored_word() const { return op == kStore ? second() : third(); }  // stores, loop steps
  Operand base_word() const { return op == kLoadIndexed ? first() : third(); }  // indexed
  std::int32_t dest() const { return d; }
  std::int32_t evaluations() const { return d; }    // kBlock
  std::int32_t frame_words() const { return c; }    // kReturn
  std::int32_t values() const { return x; }         // kPush, kPushMore
  Word pair() const { return x; }                   // calls, fun nodes: the pair evaluated
  Word word() const { return x; }                   // nested code, reference: the node
  std::int32_t system_call() const { return x; }    // kSys
  std::int32_t depth() const { return y; }          // calls, nested code, reference
  bool resumes() const { return site >= 0; }
};

// The evaluations instruction i stands for after its first part begins
// (fast_instructions.h, column inside).
inline int evaluations_inside(const Insn& i) {
  return instruction_info(i.op).inside == Inside::Leaves ? i.values() - 1 : 0;
}

// The kinds of sites, and the phases in which the plain walk can take one over.
enum SiteKind : std::uint8_t {
  kSiteTop,       // the entry code: its value ends the run
  kSiteFun,       // a function's frame: phase 0 body done, kPhaseFrameBuilt
  kSiteIf,        // phase 0 condition done, 1 / 2 branch done
  kSiteWhile,     // phase 0 condition done, 1 body done
  kSiteDo,        // phase k: element k done
  kSiteOperator,  // phase 0 first operand done, 1 second done
  kSiteCall,      // phase 2k arg k done, 2k+1 arg k pushed, kPhaseDone
  kSiteInlineFun, // a fun node evaluated in place: only kPhaseDone
  kSiteNested,    // the root of nested code: phase 0, its node done
  kSiteStore,     // put / st: phase 0 value done
  kSiteIndexedStore,  // stx / sty: phase 0 index done, 1 value done
  kSiteIndexedLoad,   // ldx / ldy: phase 0 index done
  kSiteNew,
  kSiteSys,
};

inline constexpr std::int32_t kPhaseDone = 1 << 24;
inline constexpr std::int32_t kPhaseFrameBuilt = 1;

struct Site {
  std::int32_t parent;  // -1 for the root site
  std::int32_t child;   // this node's phase in its parent when it is done
  std::int32_t depth;   // nesting below the function's root site
  SiteKind kind;
  std::uint8_t op;      // operator opcode; stores and loads: 1 when global
  bool has_pending;     // the pending operand below is meaningful
  Operand pending;      // operator: first operand; indexed store: index; while: last body value
  Word word;            // the pair or word this node evaluates
  Word args;            // its argument list as read
  Word number;          // distance, address, call target or system call number
  const Word* cells;    // do and call: the list cell of each element
  std::int32_t count;
};

// One compiled function, the entry code, or nested code.
struct Function {
  Word pair;            // the definition pair (0 for the entry code; nested: its node)
  Word body_list;       // the fun pair's argument list
  int high;             // frame shape: H (saved FP H words above SP) and L
  int low;
  Insn* code;
  const Site* sites;
  std::int32_t registers;
  Word frame_floor;     // the code runs only while frame_floor <= FP < kMemoryWords
  Word frame_limit;     // frame words up to this distance are read unchecked
  std::int32_t depth;   // deepest nesting below the root site
  std::int32_t length;  // instructions
  bool compiled;        // false: call it through the plain walk
};

// The caller's state while a function (or nested code) runs: the
// interpreter keeps one for each call or nested code in progress. The rest
// of it follows from the running code's: the callee's registers start right
// after the caller's (fn->registers of them), and the callee's depth is the
// caller's plus the call's y.
struct Activation {
  const Function* fn;
  Insn* call;  // the caller's call instruction
};

}  // namespace varlok::simulator::fast
