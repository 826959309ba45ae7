// The hosted layer's pieces that the page and the debug adapter share, each
// tried for both hosts: the description of a stop (host/stop_description.h),
// the line heads (host/line_heads.h) and a node's key (host/node_key.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "common/opcodes.h"
#include "common/word.h"
#include "compiler/driver.h"
#include "compiler/expressions.h"
#include "compiler/source_map.h"
#include "host/json_writer.h"
#include "host/line_heads.h"
#include "host/node_key.h"
#include "host/stop_description.h"
#include "simulator/explicit_walk.h"
#include "simulator/machine.h"
#include "simulator/run_history.h"
#include "tests/support/scratch_directory.h"

namespace varlok::host {
namespace {

using simulator::Stopped;

// The members of one JSON object written by describe_stop, each value as
// its text (a nested object whole). Its strings hold no quotes or braces.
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
      if (c == '{') ++depth;
      if (c == '}' && depth-- == 0) break;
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
