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

void append_json_string(std::string& out, const std::string& text) {
  append_quoted(out, text, Escape::Bytes);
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

  // Appends every node record, in id order, separated by commas.
  void write(std::string& out) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (i > 0) out += ',';
      out += nodes_[i];
    }
  }

 private:
  struct OpenList {
    int id;
    Word pair;
    Word rest;                // the tail chain still to be walked
    std::vector<Word> chain;  // the pairs of the tail chain walked so far
    std::vector<int> children;
  };

  int new_node(std::string body) {
    nodes_.push_back(std::move(body));
    return static_cast<int>(nodes_.size()) - 1;
  }

  // The key of the evaluation of word w read from the head of pair at.
  static std::string key_field(Word w, Word at) { return ",\"key\":\"" + node_key_text(w, at) + '"'; }

  const std::string& label(Word w) {
    auto found = labels_.find(w);
    if (found == labels_.end()) found = labels_.emplace(w, label_of(w)).first;
    return found->second;
  }

  int instruction(Word w, Word at, bool tail) {
    std::string body = "{\"k\":\"o\",\"t\":";
    append_json_string(body, label(w));
    body += ",\"op\":" + std::to_string(decode_word(w).opcode);
    body += tail ? ",\"tail\":1" : key_field(w, at);
    return new_node(body + "}");
  }

  // One element: nil, an instruction word, or a pair (a list, a reference to
  // a pair already drawn, or an index outside the store). A new list is
  // opened here; step() fills in its elements.
  int element(Word w, Word at) {
    if (w == 0) return new_node("{\"k\":\"n\"" + key_field(w, at) + "}");
    if (is_instruction(w)) return instruction(w, at, false);
    std::string where = ",\"p\":" + std::to_string(w);
    if (!store_.valid(w)) return new_node("{\"k\":\"x\"" + where + "}");
    if (drawn_.count(w) != 0) {
      int cycle = on_path_.count(w) != 0 ? 1 : 0;
      return new_node("{\"k\":\"r\"" + where + ",\"cy\":" + std::to_string(cycle) + "}");
    }
    // The record is written when the list closes; its id is taken now, so
    // that ids follow the printer's order.
    int id = new_node(std::string());
    drawn_.insert(w);
    on_path_.insert(w);
    open_.push_back(OpenList{id, w, w, {w}, {}});
    return id;
  }

  void close_top() {
    OpenList list = std::move(open_.back());
    open_.pop_back();
    for (Word p : list.chain) on_path_.erase(p);
    std::string body = "{\"k\":\"l\"" + key_field(list.pair, 0) + ",\"c\":[";
    for (std::size_t i = 0; i < list.children.size(); ++i) {
      if (i > 0) body += ',';
      body += std::to_string(list.children[i]);
    }
    nodes_[list.id] = body + "]}";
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
      return end_with(new_node("{\"k\":\"cut\"}"));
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
  std::string functions;
  for (const NamedRoot& r : roots) {
    int id = writer.describe(r.root, 0);
    if (!functions.empty()) functions += ',';
    functions += "{\"name\":";
    append_json_string(functions, r.name);
    functions += ",\"root\":" + std::to_string(id) + ",\"pair\":" + std::to_string(r.root) + "}";
  }
  out += "{\"functions\":[" + functions + "],\"nodes\":[";
  writer.write(out);
  out += "]}";
}

}  // namespace varlok::host
