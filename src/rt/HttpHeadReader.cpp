#include "rt/HttpHeadReader.h"

namespace tw::rt {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A name is a token: no blank, no control byte. A value holds no CR or NUL, which would let it
// end a line of its own wherever it is sent or written again.
bool isFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos;
}

}  // namespace

int HttpHeadReader::statusOfLine(std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view code = line.substr(blank + 1);
  // A fourth digit is no status: "2001" must not read as 200, nor as a code of the service.
  if (code.size() < 3 || !isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2])) return 0;
  if (code.size() > 3 && isDigit(code[3])) return 0;
  const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return status >= 100 ? status : 0;
}

bool HttpHeadReader::feed(std::string_view line) {
  if (line.substr(0, 5) == "HTTP/") {
    headers_.clear();
    fields_ = 0;
    done_ = false;
    status_ = statusOfLine(trim(line));
    return false;
  }
  const std::string_view content = trim(line);
  if (content.empty()) {
    if (status_ < 200 || done_) return false;
    done_ = true;
    return true;
  }
  if (done_) return false;  // trailers
  const size_t colon = content.find(':');
  if (colon == std::string_view::npos || fields_ == kMaxFields) return false;
  const std::string_view name = trim(content.substr(0, colon));
  const std::string_view value = trim(content.substr(colon + 1));
  if (!isFieldName(name) || !isFieldValue(value)) return false;
  ++fields_;
  headers_.add(name, value);
  return false;
}

}  // namespace tw::rt
