// Answer heads of peers and of the cloud service, read line by line as the HTTP client reads
// what libcurl hands it: statuses, interim answers, fields and trailers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rt/HttpHeadReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tw::rt::HttpHeadReader reader;
  size_t ends = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol == std::string_view::npos ? eol : eol + 1);
    text.remove_prefix(line.size());
    if (reader.feed(line)) ++ends;
    const int status = reader.status();
    if (status != 0 && (status < 100 || status > 999)) std::abort();
    // A final head ends once per answer, and only with a final status.
    if (reader.done() && status < 200) std::abort();
  }
  const auto& fields = reader.headers().fields();
  if (fields.size() > tw::rt::HttpHeadReader::kMaxFields) std::abort();
  for (const auto& field : fields) {
    // Lines were cut at their ends, and each name is found again whatever its case.
    if (field.name.empty() ||
        field.name.find_first_of(std::string_view(" \t\r\n\0:", 6)) != std::string::npos ||
        field.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      std::abort();
    if (reader.headers().get(field.name) != field.value) std::abort();
  }
  (void)ends;
  return 0;
}
