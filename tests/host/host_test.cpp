// The hosted layer's pieces that the page and the debug adapter share, each
// tried for both hosts: the description of a stop (host/stop_description.h),
// the line heads (host/line_heads.h), a node's key (host/node_key.h) and a
// value followed to where it came from (host/value_origin.h); and the code
// trees (host/code_trees.h), which the page draws; and the result slots
// every module's JavaScript reads (host/module_results.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/opcodes.h"
#include "common/word.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "common/word.h"
#include "compiler/source_map.h"
#include "host/code_trees.h"
#include "host/json_writer.h"
#include "host/line_heads.h"
#include "host/module_results.h"
#include "host/node_key.h"
#include "host/stop_description.h"
#include "host/value_origin.h"
#include "simulator/explicit_walk.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "tests/support/scratch_directory.h"

namespace varlok::host {
namespace {

using simulator::Stopped;

// The members of one JSON object written by describe_stop, each value as
// its text (a nested object or array whole). Its strings hold no quotes,
// braces or brackets.
std::map<std::string, std::string> members_of(const std::string& json) {
  std::map<std::string, std::string> out;
  std::size_t at = 1;  // behind the "{"
  while (at < json.size() && json[at] == '"') {
    std::size_t name_end = json.find('"', at + 1);
    std::string name = json.substr(at + 1, name_end - at - 1);
    std::size_t from = name_end + 2;  // behind the ':'
    std::size_t to = from;
    for (int depth = 0; to < json.size(); ++to) {
      char c = json[to];
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
    }
    out[name] = json.substr(from, to - from);
    at = to + 1;
  }
  return out;
}

struct Host {
  const char* name;
  EndNames ends;
  const char* error_end;  // how an end with status 1 is named
};
const Host kPage{"page", EndNames::ErrorApart, "error"};
const Host kAdapter{"adapter", EndNames::Plain, "end"};

class StopDescription : public testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    // g is written with what `id` returns, then a division by zero ends the
    // run.
    const std::string source =
        "(let g)\n"
        "(def id (x) () x)\n"
        "(def main () ()\n"
        "  (do (set g (id 7))\n"
        "      (/ g 0)))\n";
    compiler::CompiledSource compiled;
    compiler::SourceMap map;
    compiler::compile_source(source, dir_.file("a.obj").c_str(), compiled, nullptr, &map);
    ASSERT_EQ(compiled.status, 0) << compiled.listing;
    test_support::write_file(dir_.file("stdin"), "");
    history_.open(dir_.file("a.obj"), dir_.file("stdin"));
  }

  std::map<std::string, std::string> described() {
    std::string out = "{";
    JsonWriter json(out);
    describe_stop(json, history_, GetParam().ends);
    out += '}';
    return members_of(out);
  }

  test_support::ScratchDirectory dir_;
  simulator::RunHistory history_;
};

TEST_P(StopDescription, NamesEachKindOfStopWithItsOwnMembers) {
  auto start = described();
  EXPECT_EQ(start["kind"], "\"enter\"");
  EXPECT_EQ(start["step"], "1");
  EXPECT_EQ(start["status"], "0");
  EXPECT_EQ(start.count("value"), 0u);
  EXPECT_EQ(start.count("store"), 0u);
  for (const char* m : {"event", "stores", "steps", "sp", "fp", "heapTop", "outputLength"}) {
    EXPECT_EQ(start.count(m), 1u) << m;
  }

  // The return of `id`, with the value it returns.
  simulator::Pattern calls;
  calls.calls = true;
  while (history_.current().kind != Stopped::Leave) ASSERT_TRUE(history_.next(calls));
  auto leave = described();
  EXPECT_EQ(leave["kind"], "\"return\"");
  EXPECT_EQ(leave["value"], "7");
  EXPECT_EQ(leave.count("store"), 0u);

  // The store into g: where it went and what it wrote.
  simulator::Pattern writes;
  writes.writes.assign(kMemoryWords / 8 + 1, 0xff);
  ASSERT_TRUE(history_.next(writes));
  auto store = described();
  EXPECT_EQ(store["kind"], "\"store\"");
  EXPECT_EQ(store["store"],
            "{\"at\":" + std::to_string(history_.walk().last_store()) + ",\"value\":7}");
  EXPECT_EQ(std::stoi(store["stores"]), std::stoi(leave["stores"]) + 1);
  EXPECT_EQ(store.count("value"), 0u);

  // The end by a division by zero: status 1, named as the host names it.
  simulator::Mark end;
  end.kind = Stopped::End;
  history_.go_to(end);
  auto stopped = described();
  EXPECT_EQ(stopped["kind"], std::string("\"") + GetParam().error_end + "\"");
  EXPECT_EQ(stopped["status"], "1");
}

INSTANTIATE_TEST_SUITE_P(BothHosts, StopDescription, testing::Values(kPage, kAdapter),
                         [](const auto& info) { return std::string(info.param.name); });

// g = (id 7), read, then g = 8: from the end, g's last write is the 8, the
// one before it the 7, whose value is the call's, read from id's parameter x
// (the word the call pushed 7 into) and, at id's return, the saved FP above
// it; the value id returned leads back to id's `fun`.
TEST(ValueOrigin, EachFollowMovesAndSaysWhatItFound) {
  test_support::ScratchDirectory dir;
  compiler::CompiledSource compiled;
  compiler::compile_source("(let g)\n(def id (x) () x)\n(def main () () (do (set g (id 7)) (sys 1 g) (set g 8)))\n",
                           dir.file("a.obj").c_str(), compiled, nullptr, nullptr);
  ASSERT_EQ(compiled.status, 0) << compiled.listing;
  test_support::write_file(dir.file("stdin"), "");
  simulator::RunHistory history;
  history.open(dir.file("a.obj"), dir.file("stdin"));
  auto described = [](const FollowResult& r) {
    std::string out;
    JsonWriter json(out);
    describe_follow(json, r);
    return members_of(out);
  };
  // g's word, the one `st` writes, and x's, the one the call pushes.
  simulator::Pattern writes;
  writes.writes.assign(kMemoryWords / 8 + 1, 0xff);
  std::int64_t g = -1, x = -1;
  while (history.next(writes)) {
    int op = history.walk().stack().back().opcode;
    if (op == 26) g = history.walk().last_store();
    if (op == 13) x = history.walk().last_store();
  }
  ASSERT_GE(g, 0);
  ASSERT_GE(x, 0);
  simulator::Mark end;
  end.kind = Stopped::End;
  history.go_to(end);

  auto eight = described(follow_value(history, Follow::LastWrite, g));
  EXPECT_EQ(eight["follow"], "\"lastWrite\"");
  EXPECT_EQ(eight["word"], std::to_string(g));
  EXPECT_EQ(eight["found"], "true");
  EXPECT_EQ(eight["value"], "8");
  EXPECT_EQ(eight["sources"], "[]");
  auto seven = described(follow_value(history, Follow::LastWrite, g));
  EXPECT_EQ(seven["writerOp"], "26");
  EXPECT_EQ(seven["value"], "7");
  EXPECT_EQ(seven["valueKey"].front(), '"');
  EXPECT_EQ(seven["reads"], "2");
  EXPECT_EQ(seven["cut"], "false");
  const std::string sources = seven["sources"];
  for (std::int64_t w : {x, x + 1}) {
    EXPECT_NE(sources.find("{\"word\":" + std::to_string(w) + ","), std::string::npos) << w << " in " << sources;
  }
  EXPECT_LT(sources.find("{\"word\":" + std::to_string(x) + ","), sources.find("{\"word\":" + std::to_string(x + 1) + ","));
  EXPECT_EQ(history.current().kind, Stopped::Store);

  // Nothing wrote g before that: the point stays, and nothing is described
  // but the follow itself.
  const simulator::Mark at = history.current();
  auto none = described(follow_value(history, Follow::LastWrite, g));
  EXPECT_EQ(none["found"], "false");
  EXPECT_EQ(none.count("writer"), 0u);
  EXPECT_EQ(history.current().at.stores, at.at.stores);

  // Forward: g is read by (sys 1 g), then written with 8, then neither.
  EXPECT_EQ(described(follow_value(history, Follow::NextRead, g))["found"], "true");
  EXPECT_EQ(history.current().kind, Stopped::Leave);
  EXPECT_EQ(history.walk().last_read(), g);
  EXPECT_EQ(described(follow_value(history, Follow::NextWrite, g))["found"], "true");
  EXPECT_EQ(simulator::Memory[g], 8);
  EXPECT_EQ(described(follow_value(history, Follow::NextWrite, g))["found"], "false");
  EXPECT_EQ(described(follow_value(history, Follow::NextRead, g))["found"], "false");

  // The value id returned: back to the beginning of its `fun`.
  history.go_to_enter(1);
  simulator::Pattern calls;
  calls.calls = true;
  while (history.current().kind != Stopped::Leave) ASSERT_TRUE(history.next(calls));
  auto returned = described(follow_value(history, Follow::Returned, g));
  EXPECT_EQ(returned["follow"], "\"returned\"");
  EXPECT_EQ(returned["word"], "-1");
  EXPECT_EQ(returned["found"], "true");
  EXPECT_EQ(history.current().kind, Stopped::Enter);
  EXPECT_EQ(simulator::evaluated_opcode(history.walk().stack().back().x), 19);

  // From the end, the latest value returned: main's, the `do`'s 8.
  history.go_to(end);
  auto recent = described(follow_value(history, Follow::Recent, 1));
  EXPECT_EQ(recent["follow"], "\"recent\"");
  EXPECT_EQ(recent["found"], "true");
  EXPECT_EQ(history.current().kind, Stopped::Leave);
  EXPECT_EQ(history.walk().registers().value, 8);
  EXPECT_EQ(described(follow_value(history, Follow::Recent, 13))["found"], "false");
}

TEST(StopKind, EveryKindForBothHosts) {
  struct Case {
    Stopped kind;
    int status;
    const char* page;
    const char* adapter;
  };
  const Case cases[] = {
      {Stopped::Enter, 0, "enter", "enter"},   {Stopped::Leave, 0, "return", "return"},
      {Stopped::Store, 0, "store", "store"},   {Stopped::End, 0, "end", "end"},
      {Stopped::End, 1, "error", "end"},       {Stopped::Enter, 1, "enter", "enter"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(stop_kind(c.kind, c.status, EndNames::ErrorApart), c.page);
    EXPECT_STREQ(stop_kind(c.kind, c.status, EndNames::Plain), c.adapter);
  }
}

// The line heads of one program, walked as each host walks it. Lines 1 and 4
// begin the two (def ...) forms; the bodies begin on lines 2 and 5.
struct LineCase {
  const char* name;
  LineHeadRoot root;
  // For each line that has line heads: 'p' for a list, 'a' for a word, in
  // the order of their keys.
  std::map<int, std::string> heads;
};

class LineHeadsOf : public testing::TestWithParam<LineCase> {};

TEST_P(LineHeadsOf, OneHeadWhereALineOfATreeBegins) {
  const std::string source =
      "(def f (x) ()\n"   // 1
      "  (+ x\n"           // 2: the body; x stays on its line
      "     1))\n"         // 3: the word 1 begins a line
      "(def main () ()\n"  // 4
      "  (do (f 1)\n"      // 5: the body; (f 1) stays on its line
      "      (f 2)))\n";   // 6
  test_support::ScratchDirectory dir;
  compiler::CompiledSource compiled;
  compiler::SourceMap map;
  compiler::compile_source(source, dir.file("a.obj").c_str(), compiled, nullptr, &map);
  ASSERT_EQ(compiled.status, 0) << compiled.listing;
  const LineHeads found =
      find_line_heads(map, compiler::CodeHeap, compiler::heap_top, GetParam().root);

  std::map<int, std::string> heads;
  for (std::int64_t key : found.heads) heads[found.line_of(key)] += key % 2 == 0 ? 'p' : 'a';
  EXPECT_EQ(heads, GetParam().heads);

  // Each body is the head of its line, whichever node the walk starts from.
  for (const compiler::FunctionSource& f : map.functions()) {
    Word body_list = compiler::CodeHeap[f.definition + 1];
    std::int64_t body = simulator::node_key(compiler::CodeHeap[body_list], body_list);
    EXPECT_TRUE(std::binary_search(found.heads.begin(), found.heads.end(), body)) << f.name;
    EXPECT_EQ(found.line_of(body), f.name == "f" ? 2 : 5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothHosts, LineHeadsOf,
    testing::Values(
        // The page stands on the `fun` that enters a call for its (def ...).
        LineCase{"page", LineHeadRoot::Definition,
                 {{1, "p"}, {2, "p"}, {3, "a"}, {4, "p"}, {5, "p"}, {6, "p"}}},
        LineCase{"adapter", LineHeadRoot::Body, {{2, "p"}, {3, "a"}, {5, "p"}, {6, "p"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A store that holds each kind of node once: the list at pair 2 walks its
// tail chain 2 -> 4 -> 6 and ends with an instruction word as its tail; its
// third element is the list at 8, whose first element leads back to the list
// still open (a cycle) and whose second is outside the store. The second
// function's tree is the list at 8 again, drawn already (shared).
TEST(CodeTrees, EveryKindOfNodeInThePrintersOrder) {
  const Word a = make_instruction(1, 5);
  const Word b = make_instruction(2, -3);
  std::vector<Word> words(20, 0);
  auto pair = [&](int at, Word head, Word tail) {
    words[at] = head;
    words[at + 1] = tail;
  };
  pair(2, a, 4);
  pair(4, 0, 6);
  pair(6, 8, b);
  pair(8, 2, 10);
  pair(10, 30, 0);
  StoreView store{words.data(), 16};
  std::string out = "before,";
  describe_trees(store, {{"f", 2}, {"g\x01\"\xe9", 8}}, out);

  auto quoted = [](const std::string& text) {
    std::string q;
    append_quoted(q, text, Escape::Bytes);
    return q;
  };
  const std::string expected =
      "before,"
      "{\"functions\":[{\"name\":\"f\",\"root\":0,\"pair\":2},"
      "{\"name\":\"g\\u0001\\\"\\u00e9\",\"root\":7,\"pair\":8}],"
      "\"nodes\":["
      "{\"k\":\"l\",\"key\":\"p2\",\"c\":[1,2,3,6]},"
      "{\"k\":\"o\",\"t\":" + quoted(label_of(a)) + ",\"op\":1,\"key\":\"a2\"},"
      "{\"k\":\"n\",\"key\":\"a4\"},"
      "{\"k\":\"l\",\"key\":\"p8\",\"c\":[4,5]},"
      "{\"k\":\"r\",\"p\":2,\"cy\":1},"
      "{\"k\":\"x\",\"p\":30},"
      "{\"k\":\"o\",\"t\":" + quoted(label_of(b)) + ",\"op\":2,\"tail\":1},"
      "{\"k\":\"r\",\"p\":8,\"cy\":0}"
      "]}";
  EXPECT_EQ(out, expected);
}

// A list longer than the nodes drawn at most: it ends with one cut node once
// the table is full.
TEST(CodeTrees, ALongListIsCutWhenTheTableIsFull) {
  const int pairs = kMaxDrawnNodes + 10;
  std::vector<Word> words(2 * pairs + 4, 0);
  for (int i = 0; i < pairs - 1; ++i) words[2 + 2 * i + 1] = 2 + 2 * (i + 1);
  StoreView store{words.data(), static_cast<int>(words.size()) - 2};
  std::string out;
  describe_trees(store, {{"long", 2}}, out);
  const std::string nil = "{\"k\":\"n\",\"key\":\"a";
  std::size_t nils = 0;
  for (std::size_t at = out.find(nil); at != std::string::npos; at = out.find(nil, at + 1)) ++nils;
  // The list's own node and its nils fill the table; the cut comes last.
  EXPECT_EQ(nils, static_cast<std::size_t>(kMaxDrawnNodes - 1));
  const std::string end = ",{\"k\":\"cut\"}]}";
  ASSERT_GT(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  EXPECT_EQ(out.find("cut"), out.rfind("cut"));
}

// Each slot keeps its own answer, read whole (a zero byte too); a slot out
// of range reads as empty.
TEST(ModuleResults, EachSlotKeepsItsOwnAnswer) {
  for (int slot = 0; slot < kResultSlots; ++slot) {
    module_result(slot) = std::string(static_cast<std::size_t>(slot + 1), static_cast<char>('a' + slot));
  }
  module_result(2)[1] = '\0';
  for (int slot = 0; slot < kResultSlots; ++slot) {
    std::string read(host_result(slot), static_cast<std::size_t>(host_result_length(slot)));
    EXPECT_EQ(read, module_result(slot)) << slot;
    EXPECT_EQ(host_result_length(slot), slot + 1) << slot;
  }
  EXPECT_EQ(module_result(), module_result(0));
  for (int slot : {-1, kResultSlots, kResultSlots + 1}) {
    EXPECT_EQ(host_result_length(slot), 0) << slot;
    EXPECT_STREQ(host_result(slot), "") << slot;
  }
  for (int slot = 0; slot < kResultSlots; ++slot) module_result(slot).clear();
}

// A node's key names the list or the word an evaluation evaluates and the
// pair it is found at, for every kind of word the walk evaluates.
TEST(NodeKey, NamesTheListOrTheWordAndItsPair) {
  const Word instruction = encode_word(1, OpLit, 5);
  ASSERT_LT(instruction, 0);
  struct Case {
    Word x;
    Word place;
    const char* key;
  } cases[] = {
      {12, 0, "p12"},                          // a list, read from no pair (a root)
      {12, 7, "p12"},                          // the same list read from the head of pair 7
      {instruction, 13, "a13"},                // an instruction word in the head of pair 13
      {0, 13, "a13"},                          // nil in the head of pair 13
      {0, 0, "a0"},                            // nil read from no pair
      {instruction, 0, "a0"},                  // an instruction word read from no pair
      {kPairIndexLimit - 1, 0, "p99999"},      // the last pair index
      {instruction, kPairIndexLimit - 1, "a99999"},
  };
  std::string keys;
  JsonWriter json(keys);
  json.begin_array();
  for (const Case& c : cases) {
    EXPECT_EQ(node_key_text(c.x, c.place), c.key) << c.x << " from " << c.place;
    EXPECT_EQ(node_key_text(simulator::node_key(c.x, c.place)), c.key);
    write_node_key(json, simulator::node_key(c.x, c.place));
  }
  json.end_array();
  EXPECT_EQ(keys, R"(["p12","p12","a13","a13","a0","a0","p99999","a99999"])");
}

}  // namespace
}  // namespace varlok::host
