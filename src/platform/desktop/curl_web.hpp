#pragma once
// The desktop's web transport: one network thread over a libcurl multi handle.

#include <memory>

#include "platform/web.hpp"

namespace zarnovel::platform {

// The transport alone, for a client kept by value: `WebClient web{MakeCurlTransport()};`.
std::shared_ptr<detail::WebCore> MakeCurlTransport();
std::unique_ptr<WebClient> MakeCurlWebClient();

}  // namespace zarnovel::platform
