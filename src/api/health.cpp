/*
 * Sorts telemetry events by their code and turns them into per-version counts. Rollup::Add digests
 * single events into keyed counters, first working out which version an event concerns; FoldCode
 * later adds such per-code counts to a VersionHealth. Both go through KindOf, so a change there
 * moves the chart and the version totals together.
 */
#include "api/health.hpp"

#include <cstdio>

namespace zarnovel::api {
namespace {

// Events that report how things went without a refusal in them.
const std::set<std::string> kNotes = {"kabuk_kusak_degisti",     "kabuk_kusak_temizlendi",
                                      "eski_kusak_silindi",      "kurtarma_istek",
                                      "kurtarma_uygula",         "kurtarma_sonuc",
                                      "kurtarma_menusu_uzaktan", "kontrollu_kapanis"};

}  // namespace

std::string TicketNumber(std::int64_t id) {
  char text[32];
  // Six digits is a minimum width, so 1234567 gives "D-1234567" uncut.
  std::snprintf(text, sizeof text, "D-%06lld", static_cast<long long>(id));
  return text;
}

EventKind KindOf(const std::string& kod) {
  if (kod == "kuruldu") return EventKind::Install;
  if (kod == "heartbeat" || kod == "gomulu_ok") return EventKind::Success;
  // "onceki_yarim": an earlier start of the version never reached the first
  // scene; "cokme_kurtarma": the second such start, which ends in the blacklist.
  if (kod == "onceki_yarim" || kod == "cokme_kurtarma") return EventKind::FailedStart;
  if (kod == "kara_liste") return EventKind::Blacklist;
  if (kod == "gomuluye_don") return EventKind::Fallback;
  if (kNotes.contains(kod)) return EventKind::Note;
  // A code not named above counts as a refusal, so a new harmless code raises the failures until
  // it is added to kNotes.
  return EventKind::Refusal;
}

std::string VersionOf(const EventRow& e) {
  const std::string reason = e.sebep.value_or("");
  if (e.kod == "kara_liste") {
    // A reason such as "1.4.0: x" yields "1.4.0"; without the separator the whole reason is the
    // version.
    const auto colon = reason.find(": ");
    return colon == std::string::npos ? reason : reason.substr(0, colon);
  }
  if ((e.kod == "cokme_kurtarma" || e.kod == "gomuluye_don") && !reason.empty()) return reason;
  return e.surum;
}

std::optional<double> VersionHealth::CrashFreeRate() const {
  // No starts gives no rate rather than a division by zero; 97 successes and 3 failed starts give
  // 0.97.
  if (Starts() == 0) return std::nullopt;
  return static_cast<double>(successes) / static_cast<double>(Starts());
}

void Rollup::Add(const EventRow& e) {
  const std::string version = VersionOf(e);
  ++codes[{version, e.kod}];
  ++platforms[{version, e.platform, e.shellBuild}];
  // Rounds down to the full hour: 7300 becomes 7200.
  const std::int64_t hour = e.received - e.received % 3600;
  ChartPoint& p = hours[{hour, version}];
  p.hour = hour;
  p.version = version;
  switch (KindOf(e.kod)) {
    case EventKind::Install:
      ++p.installs;
      break;
    case EventKind::Success:
      ++p.successes;
      break;
    case EventKind::Note:
      break;
    case EventKind::FailedStart:
    case EventKind::Blacklist:
    case EventKind::Fallback:
    case EventKind::Refusal:
      ++p.failures;
      break;
  }
  // emplace leaves an existing entry alone, so an event added out of order can still lower the
  // time.
  auto [it, fresh] = firstSeen.emplace(version, e.received);
  if (!fresh && e.received < it->second) it->second = e.received;
  installs.emplace(version, e.install);
}

// Adds to what v already holds, so it can be called once per stored code; refusals stay split by
// code.
void FoldCode(VersionHealth& v, const std::string& kod, std::int64_t n) {
  switch (KindOf(kod)) {
    case EventKind::Install:
      v.installs += n;
      break;
    case EventKind::Success:
      v.successes += n;
      break;
    case EventKind::FailedStart:
      v.failedStarts += n;
      break;
    case EventKind::Blacklist:
      v.blacklists += n;
      break;
    case EventKind::Fallback:
      v.fallbacks += n;
      break;
    case EventKind::Refusal:
      v.refusals[kod] += n;
      break;
    case EventKind::Note:
      break;
  }
}

}  // namespace zarnovel::api
