// Following a value to where it came from (see value_origin.h).

#include "host/value_origin.h"

#include <string>

namespace varlok::host {

namespace {

const char* follow_name(Follow f) {
  switch (f) {
    case Follow::LastWrite:
      return "lastWrite";
    case Follow::NextWrite:
      return "nextWrite";
    case Follow::NextRead:
      return "nextRead";
    case Follow::SourceWrite:
      return "sourceWrite";
    case Follow::Returned:
      return "returned";
    case Follow::Recent:
      return "recent";
  }
  // Follow has a fixed underlying type, so a number cast to it may match no case; it is then named
  // like the default.
  return "lastWrite";
}

}  // namespace

// Even keys are lists and odd keys head words, both halved to the pair index: 14 gives "p7" and 15
// gives "a7".
std::string key_text(std::int64_t key) {
  return (key % 2 == 0 ? "p" : "a") + std::to_string(key / 2);
}

FollowResult follow_value(simulator::RunHistory& history, Follow follow, std::int64_t word,
                          std::int64_t event, std::int64_t stores) {
  FollowResult r;
  r.follow = follow;
  // A return has no word to follow, so the caller's `word` is dropped and reported as -1.
  r.word = follow == Follow::Returned ? -1 : word;
  switch (follow) {
    case Follow::LastWrite:
      r.found = simulator::go_to_last_write(history, word, r.origin);
      r.has_origin = r.found;
      break;
    case Follow::SourceWrite: {
      // From the read: the write it read is the last one before it.
      const simulator::Mark here = history.current();
      simulator::Mark read;
      read.at.events = event;
      read.at.stores = stores;
      // A source's read is identified by the return of the evaluation that read, hence the kind
      // Leave beside the two counters.
      read.kind = simulator::Stopped::Leave;
      history.go_to(read);
      r.found = simulator::go_to_last_write(history, word, r.origin);
      r.has_origin = r.found;
      if (!r.found) history.go_to(here);
      break;
    }
    case Follow::NextWrite:
      r.found = simulator::go_to_next_write(history, word);
      break;
    case Follow::NextRead:
      r.found = simulator::go_to_next_read(history, word);
      break;
    case Follow::Returned:
      r.found = simulator::go_to_returning_evaluation(history);
      break;
    case Follow::Recent:
      r.found = simulator::go_to_recent_return(history, word);
      break;
  }
  return r;
}

void describe_follow(JsonWriter& json, const FollowResult& r) {
  json.begin_object();
  json.member("follow", follow_name(r.follow));
  json.member("word", r.word);
  json.member("found", r.found);
  // Set only by the two moves that look for a write; the others leave `origin` at its defaults,
  // which must not be written out.
  if (r.has_origin) {
    const simulator::WriteOrigin& o = r.origin;
    json.member("writer", key_text(o.writer));
    json.member("writerOp", o.opcode);
    json.member("value", o.value);
    json.member("step", o.store.enters);
    json.key("valueKey");
    // A negative key means no evaluation computed the value; "valueKey" and "valueStep" are then
    // both null, since value_begin means nothing without it.
    if (o.value_key >= 0) {
      json.string(key_text(o.value_key));
    } else {
      json.null();
    }
    json.key("valueStep");
    if (o.value_key >= 0) {
      json.number(o.value_begin.enters);
    } else {
      json.null();
    }
    json.key("sources");
    json.begin_array();
    // Each source carries what a SourceWrite needs: handing its word, event and stores back to
    // follow_value goes one step further back along the value's history.
    for (const simulator::ValueSource& s : o.sources) {
      json.begin_object();
      json.member("word", s.word);
      json.member("event", s.read.at.events);
      json.member("stores", s.read.at.stores);
      json.end_object();
    }
    json.end_array();
    json.member("reads", o.reads);
    json.member("cut", o.sources_cut);
  }
  json.end_object();
}

}  // namespace varlok::host
