/*
 * Renders the health figures and tickets for output, as JSON or as plain text. ReportJson and
 * ReportText read the same HealthReport and keep the order of its versions, so sorting is up to
 * whoever fills it. The derived figures, starts and crash-free rate, come from VersionHealth's own
 * methods in both, which keeps the two outputs in agreement. TicketJson stands apart and converts
 * one stored ticket.
 */
#include "api/health_report.hpp"

#include <cstdio>

namespace zarnovel::api {

nlohmann::json ReportJson(const HealthReport& report) {
  nlohmann::json versions = nlohmann::json::array();
  for (const VersionHealth& v : report.versions) {
    const auto rate = v.CrashFreeRate();
    // Each inner pair starts with a string, so the library builds an object from the list. The
    // keys are what the health page's script reads; a missing rate goes out as null, which the
    // page shows as "-".
    versions.push_back({{"version", v.version},
                        {"firstSeen", v.firstSeen},
                        {"installations", v.installations},
                        {"installs", v.installs},
                        {"starts", v.Starts()},
                        {"successes", v.successes},
                        {"failedStarts", v.failedStarts},
                        {"crashFreeRate", rate ? nlohmann::json(*rate) : nlohmann::json()},
                        {"blacklists", v.blacklists},
                        {"fallbacks", v.fallbacks},
                        {"refusals", v.refusals},
                        {"platforms", v.platforms},
                        {"shellBuilds", v.shellBuilds}});
  }
  nlohmann::json chart = nlohmann::json::array();
  for (const ChartPoint& p : report.chart) {
    chart.push_back({{"hour", p.hour},
                     {"version", p.version},
                     {"installs", p.installs},
                     {"successes", p.successes},
                     {"failures", p.failures}});
  }
  return {{"versions", versions}, {"chart", chart}};
}

nlohmann::json TicketJson(const TicketRow& t) {
  // With exceptions turned off, text that does not parse comes back as a discarded value, and the
  // raw text is then sent as a JSON string instead.
  nlohmann::json tani = nlohmann::json::parse(t.tani, nullptr, false);
  if (tani.is_discarded()) tani = t.tani;
  return {{"id", t.id},
          {"number", t.number},
          {"received", t.received},
          {"install", t.install},
          {"konu", t.konu},
          {"paket", t.paket},
          {"platform", t.platform},
          {"apk", t.apk},
          {"shellBuild", t.shellBuild},
          {"aciklama", t.aciklama},
          {"tani", tani}};
}

namespace {

// The map's order puts an empty name first: {"": 1, "android": 3} gives "? 1, android 3".
std::string Counts(const std::map<std::string, std::int64_t>& counts) {
  std::string out;
  for (const auto& [name, n] : counts) {
    if (!out.empty()) out += ", ";
    out += (name.empty() ? std::string("?") : name) + " " + std::to_string(n);
  }
  return out.empty() ? "none" : out;
}

}  // namespace

std::string ReportText(const HealthReport& report) {
  if (report.versions.empty()) return "no events stored yet\n";
  std::string out;
  char line[256];
  for (const VersionHealth& v : report.versions) {
    const auto rate = v.CrashFreeRate();
    // The dash stays when the version has no starts; a rate of 0.985 prints as "98.5%".
    char rateText[32] = "-";
    if (rate) std::snprintf(rateText, sizeof rateText, "%.1f%%", *rate * 100.0);
    // The casts match %lld on platforms where std::int64_t is a plain long.
    std::snprintf(line, sizeof line,
                  "%s: %lld installations, %lld installs, %lld starts (%lld reached the first "
                  "scene, crash-free %s), %lld blacklists, %lld fallbacks to the embedded build\n",
                  v.version.empty() ? "(no version)" : v.version.c_str(),
                  static_cast<long long>(v.installations), static_cast<long long>(v.installs),
                  static_cast<long long>(v.Starts()), static_cast<long long>(v.successes), rateText,
                  static_cast<long long>(v.blacklists), static_cast<long long>(v.fallbacks));
    out += line;
    out += "  refusals: " + Counts(v.refusals) + "\n";
    out +=
        "  platforms: " + Counts(v.platforms) + "; shell builds: " + Counts(v.shellBuilds) + "\n";
  }
  return out;
}

}  // namespace zarnovel::api
