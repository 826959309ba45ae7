// The one writer of JSON text that the modules hand to JavaScript (the page,
// the language server, the debug adapter).
//
// Strings keep every byte, in one of two ways, and the reader decodes them
// accordingly:
//   - text:  the bytes as they are, with only the characters JSON requires
//            escaped (the reader decodes UTF-8; the language server's names
//            and listings);
//   - bytes: every byte outside printable ASCII as a \u00XX escape, so that
//            each byte is one code point (the page reads them back as bytes).
// Values are written one call a value, members one call a member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace varlok::host {

enum class Escape { Text, Bytes };

// Appends `text` as a quoted JSON string escaped as `escape` says.
inline void append_quoted(std::string& out, std::string_view text, Escape escape) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = escape == Escape::Text ? c >= 0x20 && c != 0x7F : c >= 0x20 && c < 0x7F;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (plain) {
      out += ch;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
}

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The next value is the member `name` of the open object. This and
  // string() are kept out of line: expanded at every member and string of
  // every description, the escaping loop costs each module more code than a
  // call does.
  [[gnu::noinline]] void key(const char* name) {
    separate();
    append_quoted(out_, name, Escape::Text);
    out_ += ':';
    after_key_ = true;
  }
  void number(std::int64_t value) {
    separate();
    out_ += std::to_string(value);
  }
  void boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
  }
  void null() {
    separate();
    out_ += "null";
  }
  [[gnu::noinline]] void string(std::string_view text, Escape escape = Escape::Text) {
    separate();
    append_quoted(out_, text, escape);
  }
  void string(const char* text, Escape escape = Escape::Text) {
    string(std::string_view(text), escape);
  }
  // A value written already, as JSON, by a writer of its own.
  void raw(std::string_view json) {
    separate();
    out_ += json;
  }

  // One member of the open object.
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  void member(const char* name, T value) {
    key(name);
    number(static_cast<std::int64_t>(value));
  }
  void member(const char* name, bool value) {
    key(name);
    boolean(value);
  }
  void member(const char* name, std::string_view text, Escape escape = Escape::Text) {
    key(name);
    string(text, escape);
  }
  void member(const char* name, const char* text, Escape escape = Escape::Text) {
    member(name, std::string_view(text), escape);
  }

 private:
  void open(char c) {
    separate();
    out_ += c;
    first_ = true;
  }
  void close(char c) {
    out_ += c;
    first_ = false;
  }
  // A comma before every value of an array or member of an object but the
  // first; none after a key.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      first_ = false;
      return;
    }
    if (!first_ && !out_.empty()) out_ += ',';
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
};

}  // namespace varlok::host
