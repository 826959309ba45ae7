// The step view's picture of the machine: what the page needs from the core
// beyond a stop's description (stepper.h) to draw Memory to scale and the
// code trees as Memory holds them at a stop.
//
// The page copies Memory itself, straight out of the core's linear memory,
// right after each move (pic_memory_words), so nothing here walks the run.
// The regions come from the loader's placement: the code pairs from 2 to
// the object file's last pair, the data words behind them up to the token
// area, the token area (one more word when it starts at an odd index, which
// keeps the heap even), then the heap and the stack. A tree is described
// from any copy of Memory the page hands back, with the same builder that
// draws the compiled and the loaded trees (host/code_trees.h).

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bounds.h"
#include "common/object_format.h"
#include "host/code_trees.h"
#include "host/json_writer.h"
#include "host/module_results.h"
#include "simulator/machine.h"
#include "web/src/stepper.h"

namespace {

using varlok::Word;
using namespace varlok;

// The answers go to the picture's result slot (host/module_results.h).
std::string& picture_result = host::module_result(web::kPictureResult);

// The first two numbers of an object file's text: its entry and last pair.
bool header_of(const char* text, int length, long& entry, long& last) {
  std::string head(text, static_cast<std::size_t>(length < 64 ? length : 64));
  char* end = nullptr;
  entry = std::strtol(head.c_str(), &end, 10);
  if (end == head.c_str()) return false;
  char* after = nullptr;
  last = std::strtol(end, &after, 10);
  return after != end;
}

}  // namespace

extern "C" {

// Where Memory lies in the core's linear memory, and its length in words.
EMSCRIPTEN_KEEPALIVE const Word* pic_memory_words() { return varlok::simulator::Memory; }

// The regions of the program just opened for stepping (its object file's
// text given again), as JSON {"code": [from, end], "data", "token", "heap",
// "stack": [from, end], "stackBase", "words"}, every end one past the
// region's last word; the heap's end is the heap's limit, what is in use of
// it is the heap top of each stop.
EMSCRIPTEN_KEEPALIVE void pic_layout(const char* object, int object_length) {
  namespace sim = varlok::simulator;
  picture_result.clear();
  long entry = 0, last = 0;
  bool loaded = header_of(object, object_length, entry, last) && last >= 2 && sim::token_area > 0;
  long code_end = loaded ? last + 2 : 2;
  long data_from = loaded ? object_format::data_base_of(static_cast<Word>(last)) : 2;
  long token = loaded ? sim::token_area : data_from;
  long token_end = loaded ? token + kTokenAreaWords + (token % 2 != 0 ? 1 : 0) : token;
  host::JsonWriter json(picture_result);
  auto region = [&](const char* name, long from, long end) {
    json.key(name);
    json.begin_array();
    json.number(from);
    json.number(end);
    json.end_array();
  };
  json.begin_object();
  region("code", 2, code_end);
  region("data", data_from, token);
  region("token", token, token_end);
  region("heap", token_end, kStackBase);
  region("stack", kStackFirst, kMemoryWords);
  json.member("stackBase", kStackBase);
  json.member("words", kMemoryWords);
  json.end_object();
}

// Describes the trees rooted at the pairs of `roots` ("pair name" lines) as
// they lie in `words`, a copy of Memory (`count` words), in host/code_trees.h's
// form.
EMSCRIPTEN_KEEPALIVE void pic_trees(const Word* words, int count, const char* roots, int roots_length) {
  picture_result.clear();
  std::vector<host::NamedRoot> named;
  std::string text(roots, static_cast<std::size_t>(roots_length));
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t space = line.find(' ');
    Word pair = static_cast<Word>(std::atol(line.c_str()));
    if (pair > 0 && pair < kPairIndexLimit) {
      named.push_back({space == std::string::npos ? line : line.substr(space + 1), pair});
    }
    at = end + 1;
  }
  // A pair's tail is the word after it: a pair opens only with both in the copy.
  int limit = count - 1 < kPairIndexLimit ? (count < 1 ? 0 : count - 1) : kPairIndexLimit;
  host::StoreView view{words, limit};
  host::describe_trees(view, named, picture_result);
}

}  // extern "C"
