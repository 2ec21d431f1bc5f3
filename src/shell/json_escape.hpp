#pragma once
// The one escaping rule for the JSON texts the shell writes by hand (telemetry,
// diagnostics, support requests). Push messages escape on their own.

#include <string>
#include <string_view>

namespace zarnovel {

// The text's characters for use between double quotes, without the quotes:
// a double quote and a backslash get a backslash before them; tab, line feed and
// carriage return become \t, \n and \r; every other character below U+0020
// becomes \u and four lower-case hexadecimal digits; everything else, non-ASCII
// included, is copied unchanged (so ill-formed UTF-8 stays as it came).
std::string JsonEscape(std::string_view s);

// JsonEscape between double quotes.
std::string JsonQuote(std::string_view s);

}  // namespace zarnovel
