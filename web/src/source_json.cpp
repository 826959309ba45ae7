// Writing a source map as JSON; see web/README.md for its shape.

#include "web/src/source_json.h"

#include "common/object_format.h"
#include "web/src/code_trees.h"

namespace varlok::web {
namespace {

using compiler::SourceMap;
using compiler::Span;

// [line, column, last line, last column, start, end]: lines and columns
// from 1, columns in bytes, the last column that of the span's last byte;
// start and end are byte offsets into the source, end one past the last.
void append_span(std::string& out, const SourceMap& map, Span span) {
  compiler::TextPosition first = map.position_of(span.start);
  // An empty span has no last byte, and end - 1 would land before its start, so start is looked up
  // twice: {5, 8} asks for offsets 5 and 7, {5, 5} for 5 and 5.
  compiler::TextPosition last = map.position_of(span.end > span.start ? span.end - 1 : span.start);
  out += '[' + std::to_string(first.line) + ',' + std::to_string(first.column) + ',' +
         std::to_string(last.line) + ',' + std::to_string(last.column) + ',' +
         std::to_string(span.start) + ',' + std::to_string(span.end) + ']';
}

// Compares byte offsets only; append_pairs uses it to decide whether a head needs a span of its
// own.
bool same(Span a, Span b) { return a.start == b.start && a.end == b.end; }

// Walks the store two words at a time, one pair per step, and stops at whichever of code_top and
// the store's end comes first. Pairs without a known source are skipped, so a key missing from the
// object means that nothing is recorded for that pair.
void append_pairs(std::string& out, const SourceMap& map, Word code_top) {
  out += "\"pairs\":{";
  bool first = true;
  for (Word p = kFirstPair; p < code_top && p < kCodeHeapWords; p += 2) {
    const compiler::PairSource& s = map.pair(p);
    if (!s.known) continue;
    // The comma depends on what has been written, not on p, because the first pairs may be
    // skipped.
    if (!first) out += ',';
    first = false;
    out += '"' + std::to_string(p) + "\":{\"s\":";
    append_span(out, map, s.pair);
    // "h" is left out when the head covers the same bytes as the pair, so a reader must fall back
    // to "s".
    if (!same(s.pair, s.head)) {
      out += ",\"h\":";
      append_span(out, map, s.head);
    }
    if (!s.name.empty()) {
      out += ",\"n\":";
      append_json_string(out, s.name);
    }
    out += '}';
  }
  out += '}';
}

// Writes the functions in the order the map holds them, without filtering; one without slots still
// gets an empty "slots" array.
void append_functions(std::string& out, const SourceMap& map) {
  out += "\"functions\":[";
  bool first = true;
  for (const compiler::FunctionSource& f : map.functions()) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    append_json_string(out, f.name);
    out += ",\"pair\":" + std::to_string(f.definition) + ",\"args\":" +
           std::to_string(f.arg_count) + ",\"slotCount\":" + std::to_string(f.slot_count) +
           ",\"span\":";
    append_span(out, map, f.form);
    out += ",\"nameSpan\":";
    append_span(out, map, f.name_span);
    out += ",\"slots\":[";
    for (std::size_t i = 0; i < f.slots.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"name\":";
      append_json_string(out, f.slots[i].name);
      out += ",\"slot\":" + std::to_string(f.slots[i].slot) + ",\"span\":";
      append_span(out, map, f.slots[i].span);
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}

// Shared by globals and constants, which differ in the name of the value field and in whether an
// address follows. A negative address_base means no address. With base 100, a global of value 3
// gets "data":3 and "address":103.
void append_names(std::string& out, const SourceMap& map, const char* field,
                  const std::vector<compiler::DeclaredName>& names, const char* value_field,
                  std::int64_t address_base) {
  out += std::string("\"") + field + "\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, names[i].name);
    out += std::string(",\"") + value_field + "\":" + std::to_string(names[i].value);
    if (address_base >= 0) out += ",\"address\":" + std::to_string(address_base + names[i].value);
    out += ",\"span\":";
    append_span(out, map, names[i].span);
    out += '}';
  }
  out += ']';
}

}  // namespace

// The commas between the members are written here, so each helper must append exactly one complete
// member, even when it has nothing to list.
void describe_source(const SourceMap& map, Word code_top, std::string& out) {
  std::int64_t data_base = object_format::data_base_of(object_format::last_pair_below(code_top));
  out += "{\"dataBase\":" + std::to_string(data_base) + ',';
  append_pairs(out, map, code_top);
  out += ',';
  append_functions(out, map);
  out += ',';
  append_names(out, map, "globals", map.globals(), "data", data_base);
  out += ',';
  // Constants occupy no data word, so -1 suppresses the address.
  append_names(out, map, "constants", map.constants(), "value", -1);
  out += '}';
}

}  // namespace varlok::web
