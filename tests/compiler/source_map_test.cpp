// The source recorder against the source text: every pair of every example
// is matched with the list or element it came from by a reader of the text
// written here, independently of the compiler; names of operands, slots,
// globals and constants; text positions; the deepest legal nest; and the
// listing and object file stay those of varlokc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/opcodes.h"
#include "common/output.h"
#include "common/tokenizer.h"
#include "common/word.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "compiler/source_map.h"
#include "compiler/symbols.h"
#include "tests/compiler/varlokc_runner.h"
#include "tests/support/scratch_directory.h"
#include "host/source_json.h"

namespace varlok::compiler_tests {
namespace {

namespace fs = std::filesystem;
using compiler::CodeHeap;
using compiler::SourceMap;
using compiler::Span;

// --- A reader of the source text ------------------------------------------

struct Node {
  // True for a parenthesised list, whose parts are in items and whose text stays empty; false for
  // an atom.
  bool list = false;
  // Byte offsets with the end exclusive: a list's span runs from its "(" to one past its ")".
  Span span;
  std::string text;  // an atom's token
  std::vector<Node> items;
};

// Turns the text into Nodes one top-level form at a time. It keeps a reference to the string, so
// the string must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // Skips blanks and comments first, so a trailing newline or comment after the last form counts
  // as the end. Callers ask this before read(), which reports a test failure when no text is left.
  bool at_end() {
    skip();
    return pos_ >= s_.size();
  }

  // One expression; a list nests by an explicit stack.
  Node read() {
    // Lists whose ")" has not been read yet, the innermost last.
    std::vector<Node> open;
    for (;;) {
      skip();
      if (pos_ >= s_.size()) {
        // The failure is recorded without stopping the test. The empty node returned has list ==
        // false, so match_program's ASSERT_TRUE(form.list) ends the walk.
        ADD_FAILURE() << "unexpected end of text";
        return {};
      }
      Node node;
      char c = s_[pos_];
      if (c == '(') {
        Node list;
        list.list = true;
        list.span.start = static_cast<int>(pos_++);
        open.push_back(std::move(list));
        continue;
      }
      if (c == ')') {
        // A closed list leaves the stack as a finished node and then takes the same path as an
        // atom: into the list around it, or out to the caller.
        node = std::move(open.back());
        open.pop_back();
        // The increment comes first, so the end lies past the ")": "(a b)" at offset 0 gets the
        // span 0 to 5.
        node.span.end = static_cast<int>(++pos_);
      } else {
        node = atom();
      }
      if (open.empty()) return node;
      open.back().items.push_back(std::move(node));
    }
  }

 private:
  // A comment is consumed up to its newline, which the next turn of the loop takes as a blank.
  void skip() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == ';') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        ++pos_;
      } else {
        return;
      }
    }
  }

  // A string is one token with both quotes kept, and may hold blanks, parentheses and newlines.
  // Other tokens run to the next blank or parenthesis, or to the end of the text.
  Node atom() {
    Node node;
    std::size_t start = pos_;
    if (s_[pos_] == '"') {
      pos_ = s_.find('"', pos_ + 1) + 1;
    } else {
      while (pos_ < s_.size() && std::string(" \t\n()").find(s_[pos_]) == std::string::npos) ++pos_;
    }
    node.span = {static_cast<int>(start), static_cast<int>(pos_)};
    node.text = s_.substr(start, pos_ - start);
    return node;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

// --- Compiling with the recorder --------------------------------------------

struct Recorded {
  int status = -1;
  std::string listing;
  std::string object;
};

// Compiles in a scratch directory and fills `map`. The pairs stay in the global CodeHeap, below
// heap_top, after the return, and the tests read them there, so a test must finish looking at them
// before the next compile in this process.
Recorded compile_recorded(const std::string& source, SourceMap& map) {
  test_support::ScratchDirectory dir;
  compiler::CompiledSource compiled;
  compiler::compile_source(source, dir.file("a.obj").c_str(), compiled, nullptr, &map);
  return {compiled.status, std::move(compiled.listing), std::move(compiled.object)};
}

// Spans are mostly compared through their text, which makes a failure readable. The tests compare
// offsets as well where the same text occurs more than once.
std::string text_of(const std::string& source, Span span) {
  return source.substr(static_cast<std::size_t>(span.start),
                       static_cast<std::size_t>(span.end - span.start));
}

// Heads that share their pair with the token after them: (set v n) has one pair for "set v" and
// one for n, not three.
bool is_access_or_sys(const std::string& name) {
  return name == "set" || name == "setv" || name == "vec" || name == "sys";
}

// Matches the compiled tree of one function with its form, pair by pair.
class TreeMatcher {
 public:
  // Keeps references to both arguments and reads CodeHeap directly, so the map, the text and the
  // compiled heap must all belong to the same compile.
  TreeMatcher(const SourceMap& map, const std::string& source) : map_(map), source_(source) {}

  // The word held in the head of pair `at`, compiled from `node` (whose span
  // also covers the token an access form reads, when `extra` is given).
  void element(Word at, const Node& node) {
    const compiler::PairSource& p = map_.pair(at);
    ASSERT_TRUE(p.known) << "pair " << at;
    EXPECT_EQ(text_of(source_, p.pair), text_of(source_, node.span)) << "pair " << at;
    Word word = CodeHeap[at];
    if (node.list) {
      // A head that is not an instruction is the index of the sublist's first pair, so the match
      // descends there.
      ASSERT_FALSE(is_instruction(word)) << "pair " << at;
      list(word, node);
    } else {
      EXPECT_EQ(text_of(source_, p.head), node.text) << "pair " << at;
      atom_name(at, node.text);
    }
  }

  // The list `node` compiled into the chain that starts at pair `first`.
  void list(Word first, const Node& node) {
    ASSERT_FALSE(node.items.empty());
    const compiler::PairSource& p = map_.pair(first);
    ASSERT_TRUE(p.known) << "pair " << first;
    EXPECT_EQ(text_of(source_, p.pair), text_of(source_, node.span)) << "pair " << first;
    // The first item that has a pair of its own; item 0 is always part of the first pair.
    std::size_t next = 1;
    const Node& head = node.items[0];
    if (is_access_or_sys(head.text) && node.items.size() > 1) {
      Span both{head.span.start, node.items[1].span.end};
      EXPECT_EQ(text_of(source_, p.head), text_of(source_, both)) << "pair " << first;
      // The name to expect is that of the symbol, not of the keyword: "v" for (set v n). For sys
      // the second token is a number and atom_name expects no name.
      atom_name(first, node.items[1].text);
      next = 2;
    } else {
      EXPECT_EQ(text_of(source_, p.head), head.text) << "pair " << first;
      atom_name(first, head.text);
    }
    // A pair at index i has its head at i and its tail at i + 1. The tail is the index of the next
    // pair, or 0 at the end of the chain.
    Word pair = CodeHeap[first + 1];
    for (; next < node.items.size(); ++next) {
      // A chain shorter than the list stops here, before index 0 is followed as a pair; one longer
      // than the list fails the check for 0 after the loop.
      ASSERT_GT(pair, 0) << "list " << text_of(source_, node.span);
      element(pair, node.items[next]);
      pair = CodeHeap[pair + 1];
    }
    EXPECT_EQ(pair, 0);
  }

 private:
  // Words whose operand names a symbol carry the name written in the source.
  void atom_name(Word at, const std::string& text) {
    Word word = CodeHeap[at];
    const std::string& name = map_.pair(at).name;
    // The head is a pair index, which has no symbol to name.
    if (!is_instruction(word)) {
      EXPECT_EQ(name, "");
      return;
    }
    switch (decode_word(word).opcode) {
      case OpCall:
      case OpGet:
      case OpPut:
      case OpLdx:
      case OpStx:
      case OpLd:
      case OpSt:
      case OpLdy:
      case OpSty:
      case OpStr:
        EXPECT_EQ(name, text) << "pair " << at;
        break;
      // Numbers and enum constants both compile to this opcode, so the source token tells them
      // apart: 5 has no name, while the constant green is recorded as "green".
      case OpLit:
        EXPECT_EQ(name, compiler::is_number(text.c_str()) ? "" : text) << "pair " << at;
        break;
      // Operators and sys fall here: their operand is no symbol.
      default:
        EXPECT_EQ(name, "") << "pair " << at;
    }
  }

  const SourceMap& map_;
  const std::string& source_;
};

// Walks the top-level forms in text order and pairs the k-th def with the k-th recorded function;
// let and enum forms are passed over. A fatal assertion returns from this helper alone, so the
// calling test carries on.
void match_program(const std::string& source, const SourceMap& map) {
  Reader reader(source);
  std::size_t defs = 0;
  while (!reader.at_end()) {
    Node form = reader.read();
    ASSERT_TRUE(form.list);
    if (form.items[0].text != "def") continue;
    // The five items are def, the name, the parameters, the locals and the body.
    ASSERT_EQ(form.items.size(), 5u) << text_of(source, form.span);
    ASSERT_LT(defs, map.functions().size());
    const compiler::FunctionSource& f = map.functions()[defs++];
    EXPECT_EQ(f.name, form.items[1].text);
    EXPECT_EQ(text_of(source, f.name_span), form.items[1].text);
    EXPECT_EQ(text_of(source, f.form), text_of(source, form.span));
    const compiler::PairSource& definition = map.pair(f.definition);
    EXPECT_EQ(text_of(source, definition.pair), text_of(source, form.span));
    EXPECT_EQ(definition.name, f.name);
    // The definition's tail leads to the body pair, whose head is the index of the compiled body.
    // For (def main () () 0) the definition is pair 6, its tail is 4, and CodeHeap[4] is 2, the
    // pair that holds lit.0.
    Word body_pair = CodeHeap[f.definition + 1];
    const Node& body = form.items[4];
    EXPECT_EQ(text_of(source, map.pair(body_pair).pair), text_of(source, body.span));
    TreeMatcher matcher(map, source);
    if (body.list) {
      // An atom body is also reached through the body pair's head, but as a single pair, so it is
      // matched with element(). A head of 0 leads to no pair and there is nothing to match.
      matcher.list(CodeHeap[body_pair], body);
    } else if (CodeHeap[body_pair] != 0) {
      matcher.element(CodeHeap[body_pair], body);
    }
  }
  // The bound inside the loop catches too few recorded functions; this catches too many.
  EXPECT_EQ(defs, map.functions().size());
}

std::string read_text(const fs::path& path) { return test_support::read_file(path.string()); }

std::vector<fs::path> example_programs() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".vl") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of the tests stable. The self-hosted
  // compiler is added afterwards and so comes last.
  std::sort(paths.begin(), paths.end());
  paths.push_back(SELFHOST_COMPILER);
  return paths;
}

class EveryExample : public ::testing::TestWithParam<fs::path> {};

TEST_P(EveryExample, EachPairsSpanIsItsListOrElement) {
  std::string source = read_text(GetParam());
  SourceMap map;
  // A failed compile would leave functions out of the map, and the match would then report
  // misleading differences.
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  match_program(source, map);
  // Every pair the compiler made is known.
  for (Word p = kFirstPair; p < compiler::heap_top; p += 2) EXPECT_TRUE(map.pair(p).known) << p;
}

// The second run has no recorder, so any difference in listing or object bytes means that
// recording changed the compilation.
TEST_P(EveryExample, ListingAndObjectFileAreVarlokcs) {
  std::string source = read_text(GetParam());
  SourceMap map;
  Recorded recorded = compile_recorded(source, map);
  CompileRun native = run_varlokc(source);
  EXPECT_EQ(recorded.listing, native.listing);
  ASSERT_TRUE(native.object.has_value());
  EXPECT_EQ(recorded.object, *native.object);
}

// The file's stem becomes the test name unchanged, and googletest accepts letters, digits and
// underscores there, so an example's file name must keep to these.
INSTANTIATE_TEST_SUITE_P(Programs, EveryExample, ::testing::ValuesIn(example_programs()),
                         [](const auto& info) { return info.param.stem().string(); });

// Sources of every kind the compiler's own tests and fuzzers hold, failing
// ones among them: every pair made before the end or the error is known,
// its spans lie in the text, and the pair's span holds its head word's.
std::vector<fs::path> other_sources() {
  std::vector<fs::path> paths;
  for (const char* dir : {GOLDEN_DIR, FUZZ_SEEDS_DIR, FUZZ_REGRESSIONS_DIR}) {
    // directory_iterator throws on a directory that does not exist, so an absent one is passed
    // over.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // Expected outputs are left out by extension; every other regular file counts as a source,
      // whatever its extension or lack of one.
      if (entry.path().extension() != ".listing" && entry.path().extension() != ".obj" &&
          entry.path().extension() != ".status" && fs::is_regular_file(entry.path())) {
        paths.push_back(entry.path());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class EverySource : public ::testing::TestWithParam<fs::path> {};

TEST_P(EverySource, EveryPairMadeIsKnownWithinTheText) {
  // The compile status is deliberately ignored, as some of these sources stop with an error; the
  // pairs made up to that point are still checked.
  std::string source = read_text(GetParam());
  SourceMap map;
  compile_recorded(source, map);
  int length = static_cast<int>(source.size());
  for (Word p = kFirstPair; p < compiler::heap_top; p += 2) {
    const compiler::PairSource& s = map.pair(p);
    ASSERT_TRUE(s.known) << p;
    // An end equal to the length is legal because ends are exclusive.
    for (Span span : {s.pair, s.head}) {
      EXPECT_LE(0, span.start) << p;
      EXPECT_LE(span.start, span.end) << p;
      EXPECT_LE(span.end, length) << p;
    }
    EXPECT_LE(s.pair.start, s.head.start) << p;
    EXPECT_GE(s.pair.end, s.head.end) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySource, ::testing::ValuesIn(other_sources()),
                         [](const auto& info) {
                           // The folder's name goes in front so that equal stems in different
                           // folders give different test names. Characters that googletest refuses
                           // in a name become "_".
                           std::string name = info.param.parent_path().filename().string() + "_" +
                                              info.param.stem().string();
                           // The cast matters: isalnum is undefined for a negative char, which a
                           // non-ASCII byte can be.
                           for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// --- Names ---------------------------------------------------------------------

// The names recorded for the head words of a program, as "label name" in
// the order of the pairs.
std::vector<std::string> named_words(const SourceMap& map) {
  std::vector<std::string> out;
  for (Word p = kFirstPair; p < compiler::heap_top; p += 2) {
    const compiler::PairSource& s = map.pair(p);
    if (s.name.empty() || !is_instruction(CodeHeap[p])) continue;
    // The label is the opcode's number, in the same form as word_name builds it, so the two lists
    // compare as plain strings.
    Decoded d = decode_word(CodeHeap[p]);
    out.push_back(std::to_string(d.opcode) + " " + s.name);
  }
  return out;
}

std::string word_name(int opcode, const char* name) { return std::to_string(opcode) + " " + name; }

TEST(Names, OperandsNameTheirSymbolsAsWritten) {
  const std::string source =
      "(let count buf)\n"
      "(enum 4 red green)\n"
      "(def f (n) (v) (do (set v n) (setv v 1 green) (vec v 0) (set count n) (setv buf 0 1)"
      " (vec buf 0) count \"hi\" 5 (f 3)))\n"
      "(def main () () (f red))\n";
  SourceMap map;
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  // Written in text order. The plain numbers 1, 0, 5 and 3 are missing on purpose, since a literal
  // number records no name.
  std::vector<std::string> expected = {
      word_name(OpPut, "v"),     word_name(OpGet, "n"),   word_name(OpStx, "v"),
      word_name(OpLit, "green"), word_name(OpLdx, "v"),   word_name(OpSt, "count"),
      word_name(OpGet, "n"),     word_name(OpSty, "buf"), word_name(OpLdy, "buf"),
      word_name(OpLd, "count"),  word_name(OpStr, "\"hi\""), word_name(OpCall, "f"),
      word_name(OpFun, "f"),     word_name(OpLit, "red"), word_name(OpCall, "f"),
      word_name(OpFun, "main")};
  std::vector<std::string> named = named_words(map);
  // Pairs are not allocated in text order, so both lists are sorted. Repeats survive the sort, so
  // the two calls of f and the two reads of n must each be recorded twice.
  std::sort(expected.begin(), expected.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, expected);
}

TEST(Names, FunctionsSlotsGlobalsAndConstants) {
  // Besides the ordinary g, h gives its parameter without a list and k gives two parameters the
  // same name; each p must still get a slot and a span of its own.
  const std::string source =
      "(let a b)\n(enum -1 no yes)\n"
      "(def g (x y) (t) (+ x y))\n"
      "(def h x () x)\n"
      "(def k (p p) () p)\n";
  SourceMap map;
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  ASSERT_EQ(map.functions().size(), 3u);
  auto slots = [](const compiler::FunctionSource& f) {
    std::string s;
    for (const auto& slot : f.slots) s += slot.name + "=" + std::to_string(slot.slot) + " ";
    return s;
  };
  const compiler::FunctionSource& g = map.functions()[0];
  EXPECT_EQ(g.name, "g");
  EXPECT_EQ(g.arg_count, 2);
  // The slot count includes the parameters: x and y plus the local t.
  EXPECT_EQ(g.slot_count, 3);
  EXPECT_EQ(slots(g), "x=1 y=2 t=3 ");
  // A function symbol's value is the index of its definition pair.
  EXPECT_EQ(g.definition, compiler::SymbolTable[compiler::lookup_symbol("g")].value);
  EXPECT_EQ(slots(map.functions()[1]), "x=1 ");
  EXPECT_EQ(slots(map.functions()[2]), "p=1 p=2 ");
  EXPECT_EQ(text_of(source, map.functions()[2].slots[1].span), "p");
  // Both slots read "p", so the offset proves that the second one points at the second p.
  EXPECT_EQ(map.functions()[2].slots[1].span.start, source.find("p p") + 2);

  ASSERT_EQ(map.globals().size(), 2u);
  EXPECT_EQ(map.globals()[1].name, "b");
  EXPECT_EQ(map.globals()[1].value, 1);
  EXPECT_EQ(text_of(source, map.globals()[1].span), "b");
  ASSERT_EQ(map.constants().size(), 2u);
  EXPECT_EQ(map.constants()[0].name, "no");
  // A constant keeps its signed value here, although a literal in code holds just the low 24 bits,
  // 16777215 for -1. The next name counts on from it to 0.
  EXPECT_EQ(map.constants()[0].value, -1);
  EXPECT_EQ(map.constants()[1].value, 0);
  EXPECT_EQ(map.constants()[1].span.start, source.find("yes"));
}

// --- Text positions ---------------------------------------------------------------

TEST(Positions, LinesAndByteColumnsFromOne) {
  // A comment line, a string over two lines, a two-byte character before a
  // name: columns count bytes.
  const std::string source =
      "; comment\n"
      "(def main () () (do (sys 2 \"a\nb\") \xc3\xa9x\n"
      "  (sys 1 7)))\n";
  SourceMap map;
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  struct Case {
    std::string text;
    int line, column;
  };
  std::vector<Case> cases = {
      {"(def", 2, 1},
      {"\"a\nb\"", 2, 28},
      {"\xc3\xa9x", 3, 5},
      {"(sys 1 7)", 4, 3},
  };
  for (const Case& c : cases) {
    std::size_t at = source.find(c.text);
    ASSERT_NE(at, std::string::npos);
    compiler::TextPosition first = map.position_of(static_cast<int>(at));
    EXPECT_EQ(first.line, c.line) << c.text;
    EXPECT_EQ(first.column, c.column) << c.text;
  }
  // The def form's last byte and the string's last byte.
  const compiler::FunctionSource& main = map.functions().at(0);
  // Ends are exclusive, so the last byte of the form, its ")", is at end - 1.
  compiler::TextPosition end = map.position_of(main.form.end - 1);
  EXPECT_EQ(end.line, 4);
  EXPECT_EQ(end.column, 13);
  std::size_t quote = source.find("b\"") + 1;
  compiler::TextPosition string_end = map.position_of(static_cast<int>(quote));
  EXPECT_EQ(string_end.line, 3);
  EXPECT_EQ(string_end.column, 2);
}

// --- The deepest nest ---------------------------------------------------------------

TEST(DeepestNest, EveryListOfA49998ByteSourceHasItsSpan) {
  // The largest nest that fits: 23 bytes of opening text, 3 bytes for each level, " 1" and the
  // final "))" make 23 + 3 * 16657 + 4 = 49998. One more level would exceed the longest source the
  // compiler takes.
  const int levels = 16657;
  std::string source = "(def main () () (sys 1 ";
  for (int k = 0; k < levels; ++k) source += "(-";
  source += " 1";
  source += std::string(levels, ')');
  source += "))";
  ASSERT_EQ(source.size(), 49998u);
  SourceMap map;
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  // Walk from the body inwards: each (- ...) list spans from its "(" to the
  // matching ")", its head is "-", and the innermost element is "1".
  Word body = CodeHeap[CodeHeap[map.functions().at(0).definition + 1]];
  EXPECT_EQ(text_of(source, map.pair(body).head), "sys 1");
  Word element = CodeHeap[body + 1];
  const std::size_t first = source.find("(-");
  for (int k = 0; k < levels; ++k) {
    // Two pairs carry each list's span: the holder, whose head points to the list, and the list's
    // own first pair.
    const compiler::PairSource& holder = map.pair(element);
    Word list = CodeHeap[element];
    const compiler::PairSource& p = map.pair(list);
    // Each level opens two bytes further in and closes one byte earlier. The 2 stands for the
    // final "))" of sys and def: level 0 spans 23 to 49996, level 1 spans 25 to 49995.
    int start = static_cast<int>(first) + 2 * k;
    int end = static_cast<int>(source.size()) - 2 - k;
    // Fatal checks, so that one wrong span does not repeat as thousands of failures down the nest.
    ASSERT_EQ(holder.pair.start, start) << k;
    ASSERT_EQ(holder.pair.end, end) << k;
    ASSERT_EQ(p.pair.start, start) << k;
    ASSERT_EQ(p.pair.end, end) << k;
    ASSERT_EQ(text_of(source, p.head), "-") << k;
    element = CodeHeap[list + 1];
  }
  EXPECT_EQ(text_of(source, map.pair(element).head), "1");
  // The source is a single line. find gives the offset of the space from 0; one more reaches the
  // digit and another turns the offset into a column counted from 1.
  EXPECT_EQ(map.position_of(map.pair(element).head.start).column,
            static_cast<int>(source.find(" 1)")) + 2);
}

// --- The page's JSON ---------------------------------------------------------------

TEST(Json, PairsByIndexFunctionsAndGlobalsWithTheirAddresses) {
  // Pairs: 2 (lit 42), 4 (ld g), 6 (sys 1 ...), 8 body, 10 definition.
  const std::string source = "(let g)\n(def main () (t) (sys 1 g 42))\n";
  SourceMap map;
  ASSERT_EQ(compile_recorded(source, map).status, 0);
  std::string json;
  // The five pairs end at 10, so heap_top is 12; that is the dataBase below, and g's address is 12
  // plus its data index 0.
  host::describe_source(map, compiler::heap_top, json);
  EXPECT_EQ(json,
            "{\"dataBase\":12,\"pairs\":{"
            "\"2\":{\"s\":[2,27,2,28,34,36]},"
            "\"4\":{\"s\":[2,25,2,25,32,33],\"n\":\"g\"},"
            "\"6\":{\"s\":[2,18,2,29,25,37],\"h\":[2,19,2,23,26,31]},"
            "\"8\":{\"s\":[2,18,2,29,25,37]},"
            "\"10\":{\"s\":[2,1,2,30,8,38],\"n\":\"main\"}},"
            "\"functions\":[{\"name\":\"main\",\"pair\":10,\"args\":0,\"slotCount\":1,"
            "\"span\":[2,1,2,30,8,38],\"nameSpan\":[2,6,2,9,13,17],"
            "\"slots\":[{\"name\":\"t\",\"slot\":1,\"span\":[2,15,2,15,22,23]}]}],"
            "\"globals\":[{\"name\":\"g\",\"data\":0,\"address\":12,\"span\":[1,6,1,6,5,6]}],"
            "\"constants\":[]}");
}

}  // namespace
}  // namespace varlok::compiler_tests
