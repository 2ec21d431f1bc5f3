#pragma once
// The release-health page: one self-contained HTML document (no file, font or
// script from elsewhere), which asks the server for its figures every second
// with the operator token the operator types in.

#include <string_view>

namespace zarnovel::api {

extern const std::string_view kHealthPage;

}  // namespace zarnovel::api
