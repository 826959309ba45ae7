// A small writer of JSON text into a string, for what the language server's
// core hands to JavaScript. Strings are written byte for byte with only the
// characters JSON requires escaped, so names and listings keep the source's
// bytes (JavaScript decodes them as UTF-8).
#pragma once

#include <cstdint>
#include <string>

namespace varlok::lsp {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The next value is the member `name` of the open object.
  void key(const char* name) {
    separate();
    quoted(name, std::char_traits<char>::length(name));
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
  void string(const std::string& text) { string(text.data(), text.size()); }
  void string(const char* text) { string(text, std::char_traits<char>::length(text)); }
  void string(const char* text, std::size_t length) {
    separate();
    quoted(text, length);
  }

 private:
  void quoted(const char* text, std::size_t length) {
    out_ += '"';
    for (std::size_t i = 0; i < length; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        static const char kHex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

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

}  // namespace varlok::lsp
