// A header line as a server sends it. Every line is one of the four kinds; a
// field's name and value never keep surrounding blanks or line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http_header.hpp"

using zarnovel::platform::HeaderLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const HeaderLine line = zarnovel::platform::ParseHeaderLine(raw);
  auto trimmed = [](const std::string& s) {
    return zarnovel::platform::TrimHttpBlanks(s).size() == s.size();
  };
  switch (line.kind) {
    case HeaderLine::Kind::Status:
      if (!line.value.starts_with("HTTP/") || !trimmed(line.value)) std::abort();
      break;
    case HeaderLine::Kind::Field:
      if (!trimmed(line.name) || !trimmed(line.value) || line.name.find(':') != std::string::npos)
        std::abort();
      break;
    case HeaderLine::Kind::End:
      if (!zarnovel::platform::TrimHttpBlanks(raw).empty()) std::abort();
      break;
    case HeaderLine::Kind::Other:
      break;
  }
  return 0;
}
