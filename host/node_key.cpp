// A node's key as text (see node_key.h).
#include "host/node_key.h"

#include <string_view>

#include "simulator/explicit_walk.h"

namespace varlok::host {
namespace {

// The key of engine number `key`, written at the end of `buffer`.
std::string_view key_in(char (&buffer)[24], std::int64_t key) {
  char* end = buffer + sizeof buffer;
  char* at = end;
  std::uint64_t pair = static_cast<std::uint64_t>(key) / 2;
  do {
    *--at = static_cast<char>('0' + pair % 10);
    pair /= 10;
  } while (pair != 0);
  *--at = key % 2 == 0 ? 'p' : 'a';
  return {at, static_cast<std::size_t>(end - at)};
}

}  // namespace

std::string node_key_text(std::int64_t key) {
  char buffer[24];
  return std::string(key_in(buffer, key));
}

std::string node_key_text(Word x, Word place) { return node_key_text(simulator::node_key(x, place)); }

void write_node_key(JsonWriter& json, std::int64_t key) {
  char buffer[24];
  json.string(key_in(buffer, key));
}

}  // namespace varlok::host
