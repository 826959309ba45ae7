// Code trees as a flat JSON table of nodes, walked in the printer's order
// with an explicit stack; see code_trees.h for the shape of each node.

#include "host/code_trees.h"

#include <unordered_map>
#include <unordered_set>

#include "common/output.h"
#include "common/tree_printer.h"
#include "common/word.h"
#include "host/node_key.h"

namespace varlok::host {

std::string label_of(Word w) {
  std::string text;
  capture_output(&text);
  print_instruction(w);
  flush_output();
  capture_output(nullptr);
  return text;
}

namespace {

class TreeWriter {
 public:
  explicit TreeWriter(const StoreView& store) : store_(store) {}

  // Describes the tree of word `w` read from the head of pair `at`; returns
  // the id of its node.
  int describe(Word w, Word at) {
    int root = element(w, at);
    while (!open_.empty()) step();
    return root;
  }

  // Writes every node record, in id order, as the values of the open array.
  void write(JsonWriter& json) const {
    for (const std::string& node : nodes_) json.raw(node);
  }

 private:
  struct OpenList {
    int id;
    Word pair;
    Word rest;                // the tail chain still to be walked
    std::vector<Word> chain;  // the pairs of the tail chain walked so far
    std::vector<int> children;
  };

  // One node record: an object of its own whose members `members` writes,
  // beginning with its kind.
  template <typename Members>
  static std::string record(const char* kind, Members members) {
    std::string body;
    JsonWriter json(body);
    json.begin_object();
    json.member("k", kind);
    members(json);
    json.end_object();
    return body;
  }

  template <typename Members>
  int new_node(const char* kind, Members members) {
    nodes_.push_back(record(kind, members));
    return static_cast<int>(nodes_.size()) - 1;
  }

  // The key of the evaluation of word w read from the head of pair at.
  static void key_member(JsonWriter& json, Word w, Word at) { json.member("key", node_key_text(w, at)); }

  const std::string& label(Word w) {
    auto found = labels_.find(w);
    if (found == labels_.end()) found = labels_.emplace(w, label_of(w)).first;
    return found->second;
  }

  int instruction(Word w, Word at, bool tail) {
    return new_node("o", [&](JsonWriter& json) {
      json.member("t", label(w), Escape::Bytes);
      json.member("op", decode_word(w).opcode);
      if (tail) {
        json.member("tail", 1);
      } else {
        key_member(json, w, at);
      }
    });
  }

  // One element: nil, an instruction word, or a pair (a list, a reference to
  // a pair already drawn, or an index outside the store). A new list is
  // opened here; step() fills in its elements.
  int element(Word w, Word at) {
    if (w == 0) return new_node("n", [&](JsonWriter& json) { key_member(json, w, at); });
    if (is_instruction(w)) return instruction(w, at, false);
    auto where = [&](JsonWriter& json) { json.member("p", w); };
    if (!store_.valid(w)) return new_node("x", where);
    if (drawn_.count(w) != 0) {
      int cycle = on_path_.count(w) != 0 ? 1 : 0;
      return new_node("r", [&](JsonWriter& json) {
        where(json);
        json.member("cy", cycle);
      });
    }
    // The record is written when the list closes; its id is taken now, so
    // that ids follow the printer's order.
    nodes_.emplace_back();
    int id = static_cast<int>(nodes_.size()) - 1;
    drawn_.insert(w);
    on_path_.insert(w);
    open_.push_back(OpenList{id, w, w, {w}, {}});
    return id;
  }

  void close_top() {
    OpenList list = std::move(open_.back());
    open_.pop_back();
    for (Word p : list.chain) on_path_.erase(p);
    nodes_[list.id] = record("l", [&](JsonWriter& json) {
      key_member(json, list.pair, 0);
      json.key("c");
      json.begin_array();
      for (int child : list.children) json.number(child);
      json.end_array();
    });
  }

  // Ends the innermost open list with one last element.
  void end_with(int id) {
    open_.back().children.push_back(id);
    open_.back().rest = 0;
  }

  // Walks one more element of the innermost open list.
  void step() {
    OpenList& list = open_.back();
    Word w = list.rest;
    if (w == 0) {
      close_top();
      return;
    }
    if (is_instruction(w)) return end_with(instruction(w, 0, true));
    if (nodes_.size() >= static_cast<std::size_t>(kMaxDrawnNodes)) {
      return end_with(new_node("cut", [](JsonWriter&) {}));
    }
    if (w != list.pair) {
      // The tail chain may run into a pair drawn elsewhere or out of the store.
      if (!store_.valid(w) || drawn_.count(w) != 0) return end_with(element(w, 0));
      drawn_.insert(w);
      on_path_.insert(w);
      list.chain.push_back(w);
    }
    Word head = store_.head(w);
    list.rest = store_.tail(w);
    std::size_t parent = open_.size() - 1;
    int id = element(head, w);
    open_[parent].children.push_back(id);
  }

  const StoreView& store_;
  std::vector<std::string> nodes_;
  std::vector<OpenList> open_;
  std::unordered_set<Word> drawn_;
  std::unordered_set<Word> on_path_;
  std::unordered_map<Word, std::string> labels_;
};

}  // namespace

void describe_trees(const StoreView& store, const std::vector<NamedRoot>& roots, std::string& out) {
  TreeWriter writer(store);
  JsonWriter json(out);
  json.begin_object();
  json.key("functions");
  json.begin_array();
  for (const NamedRoot& r : roots) {
    int id = writer.describe(r.root, 0);
    json.begin_object();
    json.member("name", r.name, Escape::Bytes);
    json.member("root", id);
    json.member("pair", r.root);
    json.end_object();
  }
  json.end_array();
  json.key("nodes");
  json.begin_array();
  writer.write(json);
  json.end_array();
  json.end_object();
}

}  // namespace varlok::host
