// Where a value came from (see provenance.h), built on the history's
// searches: a write is a search back for a store into the word, the value's
// evaluation a search back for its node with the writer's frames, and its
// reads the walk's read log between the two.

#include "simulator/provenance.h"

#include <algorithm>

#include "common/bounds.h"
#include "common/opcodes.h"
#include "common/word.h"
#include "simulator/machine.h"

namespace varlok::simulator {

namespace {

std::vector<std::uint8_t> one_bit(std::int64_t size, std::int64_t n) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((size + 7) / 8), 0);
  bits[static_cast<std::size_t>(n >> 3)] = static_cast<std::uint8_t>(1u << (n & 7));
  return bits;
}

bool valid_word(std::int64_t word) { return word >= 0 && word < kMemoryWords; }
bool valid_pair(Word w) { return w > 0 && w < kPairIndexLimit; }

bool before(const Position& a, const Position& b) {
  return a.events < b.events || (a.events == b.events && a.stores < b.stores);
}

// The list whose head is the element that computed the value a store writes:
// the argument of `put` and `st`, the second of `stx` and `sty`, the
// argument a `call` has just pushed. 0 for the other writers.
Word value_list(const Evaluation& e) {
  switch (e.opcode) {
    case OpPut:
    case OpSt:
      return e.args;
    case OpStx:
    case OpSty:
      return valid_pair(e.args) ? Memory[e.args + 1] : 0;
    case OpCall:
      return e.cursor;
    default:
      return 0;
  }
}

// From the store's point: back to the beginning of the evaluation of the
// node `key`, the element that ran right above the writer.
bool go_to_value_begin(RunHistory& history, std::int64_t key) {
  const std::size_t depth = history.walk().stack().size() + 1;
  Pattern p;
  p.nodes = one_bit(kNodeKeys, key);
  // The element began with the writer's frames; its own calls build more.
  p.frames = history.walk().registers().frames;
  // A node at the same depth and frames further back would be an earlier
  // evaluation of the element: the first one found is the value's.
  for (int tries = 0; tries < 8; ++tries) {
    if (!history.previous(p)) return false;
    std::size_t here = history.walk().stack().size();
    if (here == depth) return true;
    if (here < depth) return false;
  }
  return false;
}

}  // namespace

WriteOrigin origin_of_store(RunHistory& history, std::int64_t word) {
  WriteOrigin o;
  o.word = word;
  o.store = history.current();
  const auto& stack = history.walk().stack();
  if (!valid_word(word) || o.store.kind != Stopped::Store || stack.empty()) return o;
  const Evaluation writer = stack.back();
  o.writer = node_key(writer.x, writer.place);
  o.opcode = writer.opcode;
  o.value = Memory[word];
  const Word list = value_list(writer);
  if (!valid_pair(list)) return o;
  o.value_key = node_key(Memory[list], list);
  if (o.value_key < 0 || o.value_key >= kNodeKeys || !go_to_value_begin(history, o.value_key)) {
    o.value_key = -1;
    history.go_to(o.store);
    return o;
  }
  o.value_begin = history.current();
  // Walk on to the store with every read logged. A pattern of reads skips
  // no interval, so the walk goes through every read in between.
  ReadLog log;
  log.keep = 1 << 12;
  history.log_reads(&log);
  Pattern on;
  on.writes = one_bit(kMemoryWords, word);
  on.reads = on.writes;
  while (history.next_recorded(on) && before(history.current().at, o.store.at)) {
  }
  history.log_reads(nullptr);
  if (history.current().at.events != o.store.at.events || history.current().at.stores != o.store.at.stores ||
      history.current().kind != Stopped::Store) {
    history.go_to(o.store);
  }
  std::vector<ValueSource> latest;  // newest first
  for (auto r = log.reads.rbegin(); r != log.reads.rend(); ++r) {
    if (r->events < o.value_begin.at.events || r->events > o.store.at.events) continue;
    ++o.reads;
    auto seen = std::find_if(latest.begin(), latest.end(),
                             [&](const ValueSource& s) { return s.word == r->word; });
    if (seen != latest.end()) continue;
    if (latest.size() == kShownSources) {
      o.sources_cut = true;
      continue;
    }
    ValueSource s;
    s.word = r->word;
    s.read.at.events = r->events + 1;
    s.read.at.stores = r->stores;
    s.read.kind = Stopped::Leave;
    latest.push_back(s);
  }
  if (log.total > static_cast<std::int64_t>(log.reads.size())) o.sources_cut = true;
  o.sources.assign(latest.rbegin(), latest.rend());
  return o;
}

bool go_to_last_write(RunHistory& history, std::int64_t word, WriteOrigin& origin) {
  if (!valid_word(word)) return false;
  Pattern p;
  p.writes = one_bit(kMemoryWords, word);
  if (!history.previous(p)) return false;
  origin = origin_of_store(history, word);
  return true;
}

namespace {

bool go_forward(RunHistory& history, const Pattern& p) {
  const Mark here = history.current();
  if (history.next(p)) return true;
  history.go_to(here);
  return false;
}

}  // namespace

bool go_to_next_write(RunHistory& history, std::int64_t word) {
  if (!valid_word(word)) return false;
  Pattern p;
  p.writes = one_bit(kMemoryWords, word);
  return go_forward(history, p);
}

bool go_to_next_read(RunHistory& history, std::int64_t word) {
  if (!valid_word(word)) return false;
  Pattern p;
  p.reads = one_bit(kMemoryWords, word);
  return go_forward(history, p);
}

bool go_to_returning_evaluation(RunHistory& history) {
  const Mark here = history.current();
  if (here.kind != Stopped::Leave) return false;
  // The walk keeps the evaluation that returned only when it stands there
  // itself (after a recording, or a run that borrowed the machine, it is
  // walked to again).
  history.go_to(here);
  const Evaluation& returned = history.walk().returned();
  const std::int64_t key = node_key(returned.x, returned.place);
  if (key < 0 || key >= kNodeKeys) return false;
  // It began with the frames there are after its return, one level deeper.
  const std::size_t depth = history.walk().stack().size() + 1;
  Pattern p;
  p.nodes = one_bit(kNodeKeys, key);
  p.frames = history.walk().registers().frames;
  for (int tries = 0; tries < 8; ++tries) {
    if (!history.previous(p)) break;
    std::size_t at = history.walk().stack().size();
    if (at == depth) return true;
    if (at < depth) break;
  }
  history.go_to(here);
  return false;
}

bool go_to_recent_return(RunHistory& history, std::int64_t back) {
  const Mark here = history.current();
  history.go_to(here);
  const std::int64_t total = history.walk().registers().recent_count;
  if (back < 1 || back > std::min<std::int64_t>(total, kRecentValues)) return false;
  const std::int64_t target = total - back + 1;  // the run's target-th return
  // Returns counted at the beginning of evaluation n only grow with n: the
  // last beginning before the target return is found by halving. Between
  // two beginnings every event is a return, so the target is a number of
  // events after that beginning.
  auto returns_before = [&](std::int64_t n) {
    history.go_to_enter(n);
    return history.walk().registers().recent_count;
  };
  std::int64_t lo = 1, hi = here.enters;  // returns_before(lo) < target
  if (returns_before(hi) < target) {
    lo = hi;
  } else {
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (returns_before(mid) < target ? lo : hi) = mid;
    }
  }
  const std::int64_t before = returns_before(lo);
  Mark leave;
  leave.at.events = history.current().at.events + (target - before);
  leave.kind = Stopped::Leave;
  history.go_to(leave);
  return true;
}

}  // namespace varlok::simulator
