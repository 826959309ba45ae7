// Writing a source map as JSON; see web/README.md for its shape.

#include "host/source_json.h"

#include "common/object_format.h"
#include "host/json_writer.h"
#include "host/node_key.h"

namespace varlok::host {
namespace {

using compiler::SourceMap;
using compiler::Span;

// [line, column, last line, last column, start, end]: lines and columns
// from 1, columns in bytes, the last column that of the span's last byte;
// start and end are byte offsets into the source, end one past the last.
void write_span(JsonWriter& json, const SourceMap& map, Span span) {
  compiler::TextPosition first = map.position_of(span.start);
  // The end offset is one past the last byte, so the last position is taken at end - 1. A span
  // 10..13 on a line that begins at offset 10 gives columns 1 and 3; an empty span 10..10 has no
  // last byte and gives its start twice.
  compiler::TextPosition last = map.position_of(span.end > span.start ? span.end - 1 : span.start);
  json.begin_array();
  for (int n : {first.line, first.column, last.line, last.column, span.start, span.end}) {
    json.number(n);
  }
  json.end_array();
}

bool same(Span a, Span b) { return a.start == b.start && a.end == b.end; }

void write_pairs(JsonWriter& json, const SourceMap& map, Word code_top) {
  json.key("pairs");
  json.begin_object();
  // A pair takes two words, hence the step of 2. The second bound keeps the lookup inside the code
  // heap even if code_top lies beyond it.
  for (Word p = kFirstPair; p < code_top && p < kCodeHeapWords; p += 2) {
    const compiler::PairSource& s = map.pair(p);
    // Pairs the recorder did not see get no member at all, so a reader must expect gaps between
    // the keys.
    if (!s.known) continue;
    json.key(std::to_string(p).c_str());
    json.begin_object();
    json.key("s");
    write_span(json, map, s.pair);
    // "h" is written only when the head word's span differs from the element's; without it, the
    // reader takes "s" for both.
    if (!same(s.pair, s.head)) {
      json.key("h");
      write_span(json, map, s.head);
    }
    if (!s.name.empty()) json.member("n", s.name, Escape::Bytes);
    json.end_object();
  }
  json.end_object();
}

void write_functions(JsonWriter& json, const SourceMap& map) {
  json.key("functions");
  json.begin_array();
  for (const compiler::FunctionSource& f : map.functions()) {
    json.begin_object();
    json.member("name", f.name, Escape::Bytes);
    json.member("pair", f.definition);
    json.member("args", f.arg_count);
    json.member("slotCount", f.slot_count);
    json.key("span");
    write_span(json, map, f.form);
    json.key("nameSpan");
    write_span(json, map, f.name_span);
    json.key("slots");
    json.begin_array();
    for (const compiler::SlotName& slot : f.slots) {
      json.begin_object();
      json.member("name", slot.name, Escape::Bytes);
      json.member("slot", slot.slot);
      json.key("span");
      write_span(json, map, slot.span);
      json.end_object();
    }
    json.end_array();
    json.end_object();
  }
  json.end_array();
}

// Writes one list of declared names. `value_field` names the member that holds the value, and a
// negative `address_base` means the names have no address. With a base of 5000, a global whose
// value is 3 gets "address" 5003; constants pass -1 and get none.
void write_names(JsonWriter& json, const SourceMap& map, const char* field,
                 const std::vector<compiler::DeclaredName>& names, const char* value_field,
                 std::int64_t address_base) {
  json.key(field);
  json.begin_array();
  for (const compiler::DeclaredName& name : names) {
    json.begin_object();
    json.member("name", name.name, Escape::Bytes);
    json.member(value_field, name.value);
    if (address_base >= 0) json.member("address", address_base + name.value);
    json.key("span");
    write_span(json, map, name.span);
    json.end_object();
  }
  json.end_array();
}

}  // namespace

void describe_source(const SourceMap& map, Word code_top, std::string& out,
                     const LineHeads* heads) {
  // Where the data begins follows from the last pair of the code, so `code_top` must be that of
  // the same compile as `map`, or the addresses of the globals will be wrong.
  std::int64_t data_base = object_format::data_base_of(object_format::last_pair_below(code_top));
  JsonWriter json(out);
  json.begin_object();
  json.member("dataBase", data_base);
  write_pairs(json, map, code_top);
  write_functions(json, map);
  write_names(json, map, "globals", map.globals(), "data", data_base);
  write_names(json, map, "constants", map.constants(), "value", -1);
  // Without heads the member is left out, which a reader can tell from an empty list, written when
  // heads are given but there are none.
  if (heads != nullptr) {
    // [[line, key], ...] in the order of the keys.
    json.key("lineHeads");
    json.begin_array();
    for (std::int64_t key : heads->heads) {
      json.begin_array();
      json.number(heads->line_of(key));
      write_node_key(json, key);
      json.end_array();
    }
    json.end_array();
  }
  json.end_object();
}

}  // namespace varlok::host
