// Where a value came from on a recorded run (simulator/provenance.h): each
// case stands at the first `(sys 12 0)` of a program, names a word there
// (a global, a slot of the innermost frame, a stack word, the token area)
// and the write that must be found: its writer's operation, the word it
// wrote, and the words the value was read from. Every case runs with
// checkpoints far apart and with one every few events, so that the
// searches cross checkpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "common/object_format.h"
#include "common/opcodes.h"
#include "common/word.h"
#include "simulator/machine.h"
#include "simulator/provenance.h"
#include "simulator/run_history.h"
#include "tests/differential/stepping_program.h"
#include "tests/support/scratch_directory.h"

namespace varlok::differential {
namespace {

using simulator::Mark;
using simulator::Memory;
using simulator::RunHistory;
using simulator::Stopped;
using simulator::WriteOrigin;
using test_support::ScratchDirectory;

// Where the data words start: behind the last pair the object file names.
std::int64_t data_base(const std::string& object) {
  std::FILE* f = std::fopen(object.c_str(), "r");
  int entry = 0, last = 0;
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return 0;
  EXPECT_EQ(std::fscanf(f, "%d %d", &entry, &last), 2);
  std::fclose(f);
  return object_format::data_base_of(last);
}

// A word at the point: `global k` is the k-th data word (the programs
// declare their globals before any string), `below(d)` the word d below FP.
struct Place {
  std::int64_t data_base = 0;
};
using WordAt = std::function<std::int64_t(const Place&)>;
WordAt global(int k) {
  return [k](const Place& p) { return p.data_base + k; };
}
WordAt below_fp(int d) {
  return [d](const Place&) { return std::int64_t{simulator::FP} - d; };
}
WordAt token_word(int k) {
  return [k](const Place&) { return std::int64_t{simulator::token_area} + k; };
}
WordAt heap_word(int k) {  // the k-th word of the block global 0 points to
  return [k](const Place& p) { return std::int64_t{Memory[p.data_base]} + k; };
}

// Stands at the beginning of the first `(sys 12 0)`.
void go_to_probe(RunHistory& h) {
  for (std::int64_t n = 1;; ++n) {
    h.go_to_enter(n);
    ASSERT_NE(h.current().kind, Stopped::End) << "no (sys 12 0) in the program";
    const auto& top = h.walk().stack().back();
    if (top.x > 0 && top.x < kPairIndexLimit) {
      Decoded d = decode_word(Memory[top.x]);
      if (d.opcode == OpSys && d.operand == 12) return;
    }
  }
}

struct Case {
  const char* name;
  const char* source;
  const char* input;
  WordAt word;
  bool written;             // false: nothing wrote the word before the probe
  int writer;               // the writer's operation
  Word value;               // the word written
  std::vector<WordAt> from;  // the words the value was read from, in the order of their last reads
  bool from_value;          // the write stores an evaluation's value
};

std::vector<Case> cases() {
  return {
      {"global written once", "(let g)\n(def main () () (do (set g (+ 2 3)) (sys 12 0)))\n", "", global(0),
       true, OpSt, 5, {}, true},
      {"global written twice: the later write",
       "(let g)\n(def main () () (do (set g 1) (set g (+ g 4)) (sys 12 0) (set g 9)))\n", "", global(0), true,
       OpSt, 5, {global(0)}, true},
      {"a value computed from two reads",
       "(let x y g)\n(def main () () (do (set x 6) (set y 7) (set g (* y x)) (sys 12 0)))\n", "", global(2), true,
       OpSt, 42, {global(1), global(0)}, true},
      {"a local in the frame of the function that runs",
       "(def f (a) (b) (do (set b (* a 3)) (sys 12 0) b))\n(def main () (c) (do (set c 5) (f 7)))\n", "",
       below_fp(1), true, OpPut, 21, {below_fp(2)}, true},
      {"a parameter: the argument's push",
       "(let g)\n(def f (a) (b) (do (set b 1) (sys 12 0) a))\n(def main () () (do (set g 4) (f (+ g 3))))\n", "",
       below_fp(2), true, OpCall, 7, {global(0)}, true},
      {"the stack word that keeps the caller's FP",
       "(def f (a) () (do (sys 12 0) a))\n(def main () () (f 1))\n", "", below_fp(0), true, OpFun,
       kStackFirst, {}, false},  // main's FP: its frame's one word, right above the stack base
      {"a word never written", "(let g h)\n(def main () () (do (set g 2) (sys 12 0)))\n", "", global(1), false, 0,
       0, {}, false},
      {"a token read from the input",
       "(let g)\n(def main () () (do (sys 11 0) (set g (sys 3 0)) (sys 12 0)))\n", "ab cd\n", token_word(1),
       true, OpSys, 'b', {}, false},
      // The index's reads are not the value's; the base read after it is.
      {"a heap word written through a block's base",
       "(let v x)\n(def main () () (do (set v (new 2)) (set x 6) (setv v 0 9) (setv v (- x 5) (+ (vec v 0) 1)) "
       "(sys 12 0)))\n",
       "", heap_word(1), true, OpSty, 10, {heap_word(0), global(0)}, true},
  };
}

std::string names_of(const std::vector<std::int64_t>& words) {
  std::string s;
  for (std::int64_t w : words) s += std::to_string(w) + " ";
  return s;
}

TEST(Provenance, TheLastWriteBeforeThePointAndWhatItsValueWasReadFrom) {
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{3}}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + ", a checkpoint every " + std::to_string(interval) + " events");
      ScratchDirectory scratch;
      Program p = compiled(scratch, c.source, c.input);
      RunHistory h(every(interval));
      h.open(p.object, p.input);
      go_to_probe(h);
      const Place place{data_base(p.object)};
      const std::int64_t word = c.word(place);
      std::vector<std::int64_t> expected;
      for (const WordAt& w : c.from) expected.push_back(w(place));
      const Mark probe = h.current();
      const Word now = Memory[word];

      WriteOrigin o;
      ASSERT_EQ(simulator::go_to_last_write(h, word, o), c.written);
      if (!c.written) {
        EXPECT_EQ(h.current().at.events, probe.at.events);
        EXPECT_EQ(h.current().kind, Stopped::Enter);
        continue;
      }
      // Standing right after the write: the word holds what the probe saw.
      EXPECT_EQ(h.current().kind, Stopped::Store);
      EXPECT_TRUE(h.current().at.events <= probe.at.events);
      EXPECT_EQ(o.word, word);
      EXPECT_EQ(o.opcode, c.writer);
      EXPECT_EQ(o.value, c.value);
      EXPECT_EQ(Memory[word], now);
      EXPECT_EQ(o.value_key >= 0, c.from_value);
      std::vector<std::int64_t> got;
      for (const auto& s : o.sources) got.push_back(s.word);
      EXPECT_EQ(names_of(got), names_of(expected));
      EXPECT_FALSE(o.sources_cut);
      // The store was the last: nothing wrote the word between it and the probe.
      h.go_to(o.store);
      EXPECT_FALSE(simulator::go_to_next_write(h, word) && h.current().at.events < probe.at.events);
    }
  }
}

// A source followed to its own last write: before its read, not before the
// write it fed, so a write in between does not count.
TEST(Provenance, ASourceIsFollowedToItsWriteBeforeItsRead) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let x g)\n"
                       "(def main () () (do (set x 3) (set x 4) (set g (+ x (set x 8))) (sys 12 0)))\n");
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{2}}) {
    RunHistory h(every(interval));
    h.open(p.object, p.input);
    go_to_probe(h);
    const std::int64_t x = data_base(p.object), g = x + 1;
    WriteOrigin o;
    ASSERT_TRUE(simulator::go_to_last_write(h, g, o));
    EXPECT_EQ(o.value, 12);
    ASSERT_EQ(o.sources.size(), 1u);
    EXPECT_EQ(o.sources[0].word, x);
    // The value began before its read, the read before the store.
    EXPECT_LT(o.value_begin.at.events, o.sources[0].read.at.events);
    EXPECT_LE(o.sources[0].read.at.events, o.store.at.events);
    h.go_to(o.sources[0].read);
    EXPECT_EQ(h.walk().last_read(), x);
    WriteOrigin earlier;
    ASSERT_TRUE(simulator::go_to_last_write(h, x, earlier));
    EXPECT_EQ(earlier.value, 4);
    EXPECT_EQ(earlier.opcode, OpSt);
  }
}

// Forward from a point: the next read of the word stops at the return of the
// evaluation that read it, the next write right after the store; none of
// either leaves the history where it stood.
TEST(Provenance, TheNextReadAndTheNextWrite) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let g h)\n"
                       "(def main () () (do (set g 1) (sys 12 0) (set g 2) (set h (+ 5 g)) (set g 3)))\n");
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{3}}) {
    RunHistory h(every(interval));
    h.open(p.object, p.input);
    go_to_probe(h);
    const std::int64_t g = data_base(p.object), hw = g + 1;
    const Mark probe = h.current();
    ASSERT_TRUE(simulator::go_to_next_read(h, g));
    EXPECT_EQ(h.current().kind, Stopped::Leave);
    EXPECT_EQ(h.walk().last_read(), g);
    EXPECT_EQ(h.walk().returned().opcode, OpLd);
    EXPECT_EQ(h.walk().registers().value, 2);
    h.go_to(probe);
    ASSERT_TRUE(simulator::go_to_next_write(h, g));
    EXPECT_EQ(h.current().kind, Stopped::Store);
    EXPECT_EQ(Memory[g], 2);
    ASSERT_TRUE(simulator::go_to_next_write(h, g));
    EXPECT_EQ(Memory[g], 3);
    const Mark last = h.current();
    EXPECT_FALSE(simulator::go_to_next_write(h, g));
    EXPECT_EQ(h.current().at.events, last.at.events);
    EXPECT_EQ(h.current().at.stores, last.at.stores);
    EXPECT_FALSE(simulator::go_to_next_read(h, hw));
    EXPECT_EQ(h.current().at.stores, last.at.stores);
  }
}

// A value returned is followed to the beginning of the evaluation that
// returned it, in a recursion the one of the same depth.
TEST(Provenance, AValueReturnedLeadsToTheEvaluationThatReturnedIt) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(def fact (n) () (if (< n 2) 1 (* n (fact (- n 1)))))\n"
                       "(def main () () (sys 1 (fact 5)))\n");
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{4}}) {
    RunHistory h(every(interval));
    h.open(p.object, p.input);
    simulator::Pattern calls;
    calls.calls = true;
    // The returns of `fun`, innermost first: fact 1, fact 2, ...
    for (Word n = 1; n <= 5; ++n) {
      SCOPED_TRACE("the return of fact " + std::to_string(n));
      do {
        ASSERT_TRUE(h.next(calls));
      } while (h.current().kind != Stopped::Leave);
      const Mark leave = h.current();
      const Word returned_x = h.walk().returned().x;
      ASSERT_TRUE(simulator::go_to_returning_evaluation(h));
      EXPECT_EQ(h.current().kind, Stopped::Enter);
      EXPECT_LT(h.current().at.events, leave.at.events);
      EXPECT_EQ(h.walk().stack().back().x, returned_x);
      // At a `fun`'s beginning its argument is the word on top of the stack.
      EXPECT_EQ(Memory[simulator::SP], n);
      h.go_to(leave);
    }
    // Not at a return: nothing to follow, and the history stays.
    h.go_to_enter(3);
    EXPECT_FALSE(simulator::go_to_returning_evaluation(h));
    EXPECT_EQ(h.current().enters, 3);
  }
}

// A value computed through a deep recursion of the writer's own function:
// the evaluation that computed it is the writer's element, not one of the
// same node in the calls it made.
TEST(Provenance, TheValueOfAWriteInARecursionIsTheWritersOwn) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(def f (n) (r) (do (set r (if (< n 1) 0 (+ 1 (f (- n 1))))) (if (= n 20) (sys 12 0)) r))\n"
                       "(def main () () (sys 1 (f 20)))\n");
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{5}}) {
    RunHistory h(every(interval));
    h.open(p.object, p.input);
    go_to_probe(h);
    const std::int64_t r = std::int64_t{simulator::FP} - 1, n = r - 1;
    WriteOrigin o;
    ASSERT_TRUE(simulator::go_to_last_write(h, r, o));
    EXPECT_EQ(o.value, 20);
    const std::size_t writer_depth = h.walk().stack().size();
    ASSERT_GE(o.value_key, 0);
    h.go_to(o.value_begin);
    EXPECT_EQ(h.walk().stack().size(), writer_depth + 1);
    // It read this frame's n (20) and the words of all the calls it made: more than are shown.
    EXPECT_EQ(Memory[n], 20);
    EXPECT_TRUE(o.sources_cut);
    EXPECT_GT(o.reads, 20);
  }
}

// The values returned lately, as the walk keeps them at a point, each
// followed back to its return: there the evaluation that returns is the
// one the list names, with the value it gives. From points of every kind,
// among them a return, a store (after the last beginning) and the end, with
// checkpoints far apart and close.
TEST(Provenance, EachValueReturnedLatelyLeadsToItsReturn) {
  ScratchDirectory scratch;
  Program p = compiled(scratch,
                       "(let g)\n"
                       "(def f (n) () (if (< n 1) 7 (+ 1 (f (- n 1)))))\n"
                       "(def main () () (do (set g (f 6)) (set g (+ g (f 2))) (sys 1 g)))\n");
  for (std::int64_t interval : {std::int64_t{1} << 17, std::int64_t{3}}) {
    RunHistory h(every(interval));
    h.open(p.object, p.input);
    h.record_all();
    const std::int64_t enters = h.recorded_enters();
    simulator::Pattern any;
    any.calls = true;
    any.writes.assign(kMemoryWords / 8 + 1, 0xff);
    std::vector<Mark> origins;
    for (std::int64_t n : {enters / 4, enters / 2, enters - 1}) {
      h.go_to_enter(n);
      origins.push_back(h.current());
      if (h.next(any)) origins.push_back(h.current());
    }
    Mark end;
    end.kind = Stopped::End;
    h.go_to(end);
    origins.push_back(h.current());
    for (const Mark& origin : origins) {
      h.go_to(origin);
      const auto recent = h.walk().recent();
      SCOPED_TRACE("from event " + std::to_string(origin.at.events) + ", a checkpoint every " +
                   std::to_string(interval));
      ASSERT_FALSE(recent.empty());
      for (std::size_t back = 1; back <= recent.size(); ++back) {
        h.go_to(origin);
        ASSERT_TRUE(simulator::go_to_recent_return(h, static_cast<std::int64_t>(back))) << back;
        EXPECT_EQ(h.current().kind, Stopped::Leave) << back;
        EXPECT_LE(h.current().at.events, origin.at.events) << back;
        const auto& r = h.walk().returned();
        EXPECT_EQ(simulator::node_key(r.x, r.place), recent[recent.size() - back].first) << back;
        EXPECT_EQ(h.walk().registers().value, recent[recent.size() - back].second) << back;
        // The list there ends with it.
        EXPECT_EQ(h.walk().recent().back(), recent[recent.size() - back]) << back;
      }
      h.go_to(origin);
      EXPECT_FALSE(simulator::go_to_recent_return(h, static_cast<std::int64_t>(recent.size()) + 1));
      EXPECT_EQ(h.current().at.events, origin.at.events);
    }
  }
}

}  // namespace
}  // namespace varlok::differential
