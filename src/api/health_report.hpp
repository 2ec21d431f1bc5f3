#pragma once
// The per-version summary as the page, `zarnovel-pack health --json` and the
// terminal show it.

#include <nlohmann/json.hpp>
#include <string>

#include "api/health.hpp"

namespace zarnovel::api {

nlohmann::json ReportJson(const HealthReport& report);
nlohmann::json TicketJson(const TicketRow& ticket);
// One block per version, newest first, for a terminal.
std::string ReportText(const HealthReport& report);

}  // namespace zarnovel::api
