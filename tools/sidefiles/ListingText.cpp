#include "tools/sidefiles/ListingText.h"

#include <cstdlib>

namespace sidefiles {

// Plain runs are copied whole: most keys have nothing to escape.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    out += '\\';
    out += c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

std::string Escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendEscaped(escaped, text);
  return escaped;
}

void AppendUnescaped(std::string& out, std::string_view text) {
  for (size_t backslash = text.find('\\');
       backslash != std::string_view::npos && backslash + 1 < text.size();
       backslash = text.find('\\')) {
    out.append(text.substr(0, backslash));
    const char next = text[backslash + 1];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    text.remove_prefix(backslash + 2);
  }
  out.append(text);
}

std::string Unescape(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  AppendUnescaped(plain, text);
  return plain;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

uint64_t ReadTime(const std::string& field) {
  return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace sidefiles
