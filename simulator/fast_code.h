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

// The instruction kinds. Each binary operator of the opcode table has three:
// one that computes it into a register, one that jumps unless it gives a
// value other than 0 and one that pushes it; all take their meaning from
// simulator/operators.h.
enum FastOp : std::uint8_t {
  kBlock,         // d = evaluations of the block; checks the step limit
  kJumpIfZero,    // a: if 0, to `to`
  kJump,          // to `to`
  kMove,          // register d := a
  kLoadIndexed,   // register d := Memory[base a + index b]
  kStore,         // the Memory word of operand b := a
  kStoreIndexed,  // Memory[base c + index b] := a
  kPush,          // push a
  kPushMore,      // push a, then b, then c when x is 3 (each its own evaluation)
  kCall,          // call of the fun pair x; result in register d
  kCallReference, // evaluate(x) by the reference walk after the pushes
  kFunNode,       // a fun node evaluated where it stands: pair x
  kNested,        // register d := the nested code of word x, on the same frame
  kReference,     // register d := evaluate(x) by the reference walk
  kSys,           // register d := system call x on a
  kNew,           // register d := alloc_memory(a)
  kReturn,        // end of a function with value a; c is its frame words (L)
  kReturnTop,     // end of the entry code with value a
  kReturnNested,  // end of nested code with value a
  kLimitFault,    // the step limit: only in the copy of a last block
  // The step at the end of a while's body, (put k (+ a b)) or (st k (+ a b)),
  // and the way back: register d and the Memory word of operand c := a + b,
  // then to the loop's top block `to`. kLoopSub the same with a - b.
  kLoopAdd,
  kLoopSub,
  // kOperatorFirst + operator_index(op): register d := a op b.
  kOperatorFirst,
  // kJumpUnlessFirst + operator_index(op): to `to` when a op b is 0.
  kJumpUnlessFirst = kOperatorFirst + kOperatorCount,
  // kPushOperatorFirst + operator_index(op): push a op b (a call's argument).
  kPushOperatorFirst = kJumpUnlessFirst + kOperatorCount,
  kFastOpCount = kPushOperatorFirst + kOperatorCount,
};
static_assert(kFastOpCount <= 256, "instruction kinds fit their byte");

struct Insn {
  const void* go;  // the interpreter's handler for `op`
  Insn* to;        // jump target
  FastOp op;
  std::uint8_t sa, sb, sc;  // operand bases
  std::int32_t a, b, c;     // operand offsets
  std::int32_t d;           // destination register or count
  std::int32_t back;        // evaluations of the block after this instruction
  std::int32_t site;        // resume site (-1: none)
  std::int32_t phase;       // resume phase
  std::int32_t x;           // pair, word or system call number
  std::int32_t y;           // call: depth of the callee's fun node in this function
  // Call: the callee once it is known; then a is the deepest fun depth the
  // caller may have for the callee to fit below the depth limit, b the
  // registers of caller and callee together, c the callee's H, and `to` the
  // callee's code.
  const struct Function* callee;
};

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

}  // namespace varlok::simulator::fast
