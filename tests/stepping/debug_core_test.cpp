// The debug adapter's core by kind of move, natively: a small program whose
// lines, frames and values are known by hand, and each move of the adapter
// from chosen points of its run, with the point it must reach (its stop
// kind, line, frames innermost first, value). The moves: step in, step over
// and step back (which keep to the current frame or an outer one), step out
// (the return of the current function, not of one it calls), breakpoints on
// lines, functions and written words forward and backward, moves to an
// evaluation and to the end, and moves within the part of the run recorded
// so far.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "editors/dap/src/debug_core.h"
#include "host/module_results.h"

namespace {

using namespace varlok::dap;

// g doubles nothing: it adds one. f calls it twice from lines 5 and 6 and
// returns 2 * g(g(n)); main prints f(5) = 14 and keeps it in `total`.
constexpr const char* kProgram =
    "(let total)\n"                   // 1
    "(def g (x) ()\n"                 // 2
    "  (+ x 1))\n"                    // 3
    "(def f (n) (a)\n"                // 4
    "  (do\n"                         // 5
    "    (set a (g n))\n"             // 6
    "    (set a (g a))\n"             // 7
    "    (* a 2)))\n"                 // 8
    "(def main () ()\n"               // 9
    "  (do (set total (f 5))\n"       // 10
    "      (sys 1 total)))\n";        // 11

std::string result() { return std::string(host_result(0), static_cast<std::size_t>(host_result_length(0))); }

// The text of a field of a flat JSON object: a number, true/false/null, a
// string without escapes, or an array or object up to its closing bracket.
std::string field(const std::string& json, const std::string& name) {
  std::string key = "\"" + name + "\":";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "<none>";
  at += key.size();
  std::size_t end = at;
  if (json[at] == '[' || json[at] == '{') {
    int depth = 0;
    for (; end < json.size(); ++end) {
      if (json[end] == '[' || json[end] == '{') ++depth;
      if ((json[end] == ']' || json[end] == '}') && --depth == 0) break;
    }
    return json.substr(at, end + 1 - at);
  }
  if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
  while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
  return json.substr(at, end - at);
}

// A point of the run as the tests name it: the stop kind, the line, the
// frames' lines innermost first ("6 10"), and for a return its value.
struct Point {
  std::string kind;
  int line;
  std::string frames;
  std::string value = "<none>";
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << p.kind << " line " << p.line << " frames [" << p.frames << "] value " << p.value;
}
bool operator==(const Point& a, const Point& b) {
  return a.kind == b.kind && a.line == b.line && a.frames == b.frames && a.value == b.value;
}

// The frames' lines of a description, innermost first.
std::string frame_lines(const std::string& json) {
  std::string frames = field(json, "frames");
  std::string out;
  // [[pair,line],[pair,line]]
  for (std::size_t at = frames.find('['); (at = frames.find('[', at + 1)) != std::string::npos;) {
    std::size_t comma = frames.find(',', at);
    std::size_t close = frames.find(']', at);
    if (!out.empty()) out += ' ';
    out += frames.substr(comma + 1, close - comma - 1);
  }
  return out;
}

Point point(const std::string& json) {
  return {field(json, "kind"), std::stoi(field(json, "line")), frame_lines(json), field(json, "value")};
}

Point move(Move m, double step = 0) {
  dbg_move(m, step);
  return point(result());
}

class DebugCore : public testing::Test {
 protected:
  void SetUp() override { launch(kProgram); }

  static void launch(const std::string& source, const std::string& input = "") {
    ASSERT_EQ(dbg_compile(source.data(), static_cast<int>(source.size())), 0) << result();
    ASSERT_EQ(dbg_launch(input.data(), static_cast<int>(input.size())), 0);
  }
  // Moves from the start with steps in until the point is at `line` for the
  // `nth` time (1 = the first).
  static Point step_in_to(int line, int nth = 1) {
    Point p = move(ToStart);
    for (int seen = 0; seen < nth;) {
      p = move(StepIn);
      if (p.kind == "end") break;
      if (p.line == line) ++seen;
    }
    return p;
  }
  static void breakpoints(std::vector<int> lines, std::vector<int> functions = {},
                          std::vector<int> words = {}) {
    dbg_breakpoints(lines.data(), static_cast<int>(lines.size()), functions.data(),
                    static_cast<int>(functions.size()), words.data(), static_cast<int>(words.size()));
  }
};

TEST_F(DebugCore, LinesAreTheLinesThatBeginAStep) {
  dbg_lines();
  EXPECT_EQ(result(), "3 5 6 7 8 10 11 ");
}

TEST_F(DebugCore, ALineWithTwoStepsIsListedOnce) {
  launch("(def main () ()\n  (do (sys 1 1)\n    (sys 1 2) (sys 1 3)))\n");
  dbg_lines();
  EXPECT_EQ(result(), "2 3 ");
}

TEST_F(DebugCore, StepInStopsAtEveryLineOnceEachTimeItIsReached) {
  move(ToStart);
  std::vector<Point> expected = {
      {"enter", 10, "10"}, {"enter", 5, "5 10"},  {"enter", 6, "6 10"},
      {"enter", 3, "3 6 10"}, {"enter", 7, "7 10"}, {"enter", 3, "3 7 10"},
      {"enter", 8, "8 10"}, {"enter", 11, "11"}};
  for (const Point& p : expected) EXPECT_EQ(move(StepIn), p);
  EXPECT_EQ(move(StepIn).kind, "end");
}

// The source text that a node key names, read from the compile's source map
// (its "pairs": pair -> {"s": span, "h": head span}) as the page reads it: a
// list key "p<i>" the whole text of pair i, a word key "a<i>" the token of
// pair i's head word where it has one of its own. "<none>" when the map has
// no such pair.
std::string text_of_key(const std::string& compiled, const std::string& source, const std::string& key) {
  std::size_t pairs = compiled.find("\"pairs\":{");
  std::size_t at = compiled.find("\"" + key.substr(1) + "\":{\"s\":[", pairs);
  if (pairs == std::string::npos || at == std::string::npos || key.size() < 2) return "<none>";
  auto span_at = [&](std::size_t from) {
    std::size_t open = compiled.find('[', from);
    std::vector<int> n;
    for (std::size_t i = open + 1; n.size() < 6; i = compiled.find(',', i) + 1) n.push_back(std::stoi(compiled.substr(i)));
    return source.substr(static_cast<std::size_t>(n[4]), static_cast<std::size_t>(n[5] - n[4]));
  };
  std::size_t close = compiled.find(']', at);
  bool own_head = compiled.compare(close + 1, 6, ",\"h\":[") == 0;
  return key[0] == 'a' && own_head ? span_at(close + 1) : span_at(at);
}

TEST_F(DebugCore, EveryStopNamesTheNodeItIsAtByItsTreeKey) {
  // The key of a stop is the one the code trees and the source map give the
  // node being evaluated: the line head each step in lands on.
  std::string source = kProgram;
  ASSERT_EQ(dbg_compile(source.data(), static_cast<int>(source.size())), 0);
  const std::string compiled = result();
  launch(kProgram);
  move(ToStart);
  const std::vector<std::pair<int, std::string>> expected = {
      {10, "(do (set total (f 5))\n      (sys 1 total))"},
      {5, "(do\n    (set a (g n))\n    (set a (g a))\n    (* a 2))"},
      {6, "(set a (g n))"},
      {3, "(+ x 1)"},
      {7, "(set a (g a))"},
      {3, "(+ x 1)"},
      {8, "(* a 2)"},
      {11, "(sys 1 total)"}};
  for (const auto& [line, text] : expected) {
    dbg_move(StepIn, 0);
    std::string stop = result();
    ASSERT_EQ(point(stop).line, line);
    EXPECT_EQ(text_of_key(compiled, source, field(stop, "key")), text) << "line " << line;
  }
  dbg_move(StepIn, 0);
  EXPECT_EQ(field(result(), "key"), "null") << "the end is at no node";
}

// Each row: where the move starts (a line reached by steps in, and which
// time), the move, and the point it must reach.
struct MoveCase {
  const char* name;
  int line;
  int nth;
  Move move;
  Point expected;
};

class Moves : public DebugCore, public testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, LandWhereTheProgramIs) {
  const MoveCase& c = GetParam();
  Point from = step_in_to(c.line, c.nth);
  ASSERT_EQ(from.line, c.line) << c.name;
  EXPECT_EQ(move(c.move), c.expected) << c.name << " from " << from;
}

const MoveCase kMoves[] = {
    // Over a call: the callee's line is deeper than the frame it started in.
    {"OverTheFirstCall", 6, 1, StepOver, {"enter", 7, "7 10"}},
    {"OverTheSecondCall", 7, 1, StepOver, {"enter", 8, "8 10"}},
    // Over the last line of a function: on to its caller's next line.
    {"OverTheLastLine", 8, 1, StepOver, {"enter", 11, "11"}},
    {"OverFromTheCallee", 3, 1, StepOver, {"enter", 7, "7 10"}},
    {"OverIntoTheCallee", 10, 1, StepOver, {"enter", 11, "11"}},
    // Out: the return of the current function, one frame fewer, its value.
    {"OutOfTheFirstCallOfG", 3, 1, StepOut, {"return", 6, "6 10", "6"}},
    {"OutOfTheSecondCallOfG", 3, 2, StepOut, {"return", 7, "7 10", "7"}},
    // Out of f from before the calls it makes: past both returns of g.
    {"OutOfFBeforeItsCalls", 5, 1, StepOut, {"return", 10, "10", "14"}},
    {"OutOfFBetweenItsCalls", 7, 1, StepOut, {"return", 10, "10", "14"}},
    {"OutOfFAfterItsCalls", 8, 1, StepOut, {"return", 10, "10", "14"}},
    // Back: the line before, skipping what the callees did.
    {"BackOverACall", 7, 1, StepBack, {"enter", 6, "6 10"}},
    {"BackOverTheSecondCall", 8, 1, StepBack, {"enter", 7, "7 10"}},
    {"BackToTheCallersLine", 5, 1, StepBack, {"enter", 10, "10"}},
    {"BackOutOfTheCallee", 3, 2, StepBack, {"enter", 7, "7 10"}},
    {"BackOverAllOfF", 11, 1, StepBack, {"enter", 10, "10"}},
};

INSTANTIATE_TEST_SUITE_P(ByKind, Moves, testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugCore, StepOutStopsAtTheReturnOfTheFunctionItStartedIn) {
  // From inside g, called from f: g's return, then f's, each a return stop
  // with one frame fewer than where it started.
  Point in_g = step_in_to(3, 1);
  ASSERT_EQ(in_g.frames, "3 6 10");
  Point out_of_g = move(StepOut);
  EXPECT_EQ(out_of_g, (Point{"return", 6, "6 10", "6"}));
  Point out_of_f = move(StepOut);
  EXPECT_EQ(out_of_f, (Point{"return", 10, "10", "14"}));
}

TEST_F(DebugCore, LineBreakpointsStopForwardAndBackward) {
  breakpoints({3});
  move(ToStart);
  EXPECT_EQ(move(Continue), (Point{"enter", 3, "3 6 10"}));
  EXPECT_EQ(move(Continue), (Point{"enter", 3, "3 7 10"}));
  EXPECT_EQ(move(Continue).kind, "end");
  EXPECT_EQ(move(ReverseContinue), (Point{"enter", 3, "3 7 10"}));
  EXPECT_EQ(move(PreviousBreakpoint), (Point{"enter", 3, "3 6 10"}));
  // Before the first hit there is nothing earlier: a previous breakpoint
  // stays, a reverse continue goes to the start.
  dbg_move(PreviousBreakpoint, 0);
  EXPECT_EQ(field(result(), "matched"), "false");
  EXPECT_EQ(point(result()), (Point{"enter", 3, "3 6 10"}));
  dbg_move(ReverseContinue, 0);
  EXPECT_EQ(field(result(), "step"), "1");
  // A line that begins no step holds no breakpoint: the run goes to its end.
  breakpoints({4});
  move(ToStart);
  EXPECT_EQ(move(Continue).kind, "end");
}

TEST_F(DebugCore, AFunctionBreakpointStopsWhereItsBodyBegins) {
  // f's definition pair: the frame f's body is evaluated in names it.
  Point in_f = step_in_to(5, 1);
  ASSERT_EQ(in_f.frames, "5 10");
  std::string frames = field(result(), "frames");
  int f_pair = std::stoi(frames.substr(2));
  breakpoints({}, {f_pair});
  move(ToStart);
  EXPECT_EQ(move(Continue), (Point{"enter", 5, "5 10"}));
  EXPECT_EQ(move(Continue).kind, "end");
}

TEST_F(DebugCore, AWatchedWordStopsAfterTheStoreIntoIt) {
  // `total`'s word, from the compile's description of its globals.
  std::string source = kProgram;
  ASSERT_EQ(dbg_compile(source.data(), static_cast<int>(source.size())), 0);
  std::string described = result();
  std::string globals = field(described, "globals");
  ASSERT_NE(globals.find("\"total\""), std::string::npos) << globals;
  int total = std::stoi(field(globals, "address"));
  ASSERT_EQ(dbg_launch("", 0), 0);
  breakpoints({}, {}, {total});
  move(ToStart);
  dbg_move(Continue, 0);
  std::string stop = result();
  EXPECT_EQ(field(stop, "kind"), "store");
  EXPECT_EQ(field(stop, "matched"), "true");
  EXPECT_EQ(field(stop, "store"), "{\"at\":" + std::to_string(total) + ",\"value\":14}");
  EXPECT_EQ(frame_lines(stop), "10");
  EXPECT_EQ(move(Continue).kind, "end");
  dbg_move(ReverseContinue, 0);
  EXPECT_EQ(field(result(), "store"), "{\"at\":" + std::to_string(total) + ",\"value\":14}");
}

TEST_F(DebugCore, FramesHoldTheirArgumentsAndLocals) {
  step_in_to(3, 2);  // in g(6), called from f(5) at line 7 with a = 6
  dbg_frame(0);
  EXPECT_EQ(field(result(), "args"), "1");
  EXPECT_EQ(field(result(), "slots"), "[6]");
  dbg_frame(1);
  EXPECT_EQ(field(result(), "args"), "1");
  EXPECT_EQ(field(result(), "slots"), "[5,6]");
  dbg_frame(2);
  EXPECT_EQ(field(result(), "slots"), "[]");
  dbg_frame(3);
  EXPECT_EQ(result(), "");
}

TEST_F(DebugCore, MovesToAnEvaluationAndToTheEnd) {
  Point in_g = step_in_to(3, 2);
  dbg_move(Describe, 0);
  std::string step = field(result(), "step");
  move(ToEnd);
  dbg_move(Describe, 0);
  EXPECT_EQ(field(result(), "kind"), "end");
  EXPECT_EQ(field(result(), "status"), "0");
  EXPECT_EQ(field(result(), "outputLength"), "2");
  EXPECT_EQ(move(ToStep, std::stod(step)), in_g);
  dbg_move(ToStart, 0);
  EXPECT_EQ(field(result(), "step"), "1");
}

TEST_F(DebugCore, MovesWithinTheRecordedPartStayWhenTheirTargetLiesBeyondIt) {
  // Nothing is recorded yet past the first evaluation.
  dbg_move(ToStart, 0);
  dbg_move_recorded(StepIn);
  EXPECT_EQ(field(result(), "matched"), "false");
  EXPECT_EQ(field(result(), "step"), "1");
  while (dbg_record(1000) == 0) {
  }
  dbg_move_recorded(StepIn);
  EXPECT_EQ(field(result(), "matched"), "true");
  EXPECT_EQ(point(result()), (Point{"enter", 10, "10"}));
  step_in_to(3, 1);
  dbg_move_recorded(StepOut);
  EXPECT_EQ(field(result(), "matched"), "true");
  EXPECT_EQ(point(result()), (Point{"return", 6, "6 10", "6"}));
  dbg_move_recorded(StepOver);
  EXPECT_EQ(point(result()), (Point{"enter", 7, "7 10"}));
}

TEST_F(DebugCore, AMoveWithinTheRecordedPartWhoseTargetLiesBeyondItStays) {
  // f's loop runs far past the first slice of recording: the lines inside f
  // lie within it, main's next line and f's return beyond it.
  launch(
      "(def f (n) (i)\n"                 // 1
      "  (do (set i 0)\n"                // 2
      "    (while (< i n)\n"             // 3
      "      (set i (+ i 1)))\n"         // 4
      "    i))\n"                        // 5
      "(def main () ()\n"                // 6
      "  (do (sys 1 (f 100000))\n"       // 7
      "    (sys 1 1)))\n");              // 8
  dbg_move(ToStart, 0);
  ASSERT_EQ(dbg_record(1), 0);
  dbg_move_recorded(StepIn);
  ASSERT_EQ(field(result(), "matched"), "true");
  const std::string from = result();
  ASSERT_EQ(point(from), (Point{"enter", 7, "7"}));
  for (Move m : {StepOver, StepOut}) {
    dbg_move_recorded(m);
    EXPECT_EQ(field(result(), "matched"), "false") << m;
    EXPECT_EQ(point(result()), point(from)) << m;
    EXPECT_EQ(field(result(), "step"), field(from, "step")) << m;
  }
  dbg_move_recorded(StepIn);
  EXPECT_EQ(point(result()), (Point{"enter", 2, "2 7"}));
}

}  // namespace
