#include <algorithm>
#include <vector>

#include "zarnovel/routine.hpp"

namespace zarnovel {
namespace detail {

bool Wait::Satisfied() const {
  switch (kind) {
    case Kind::None:
      return true;
    case Kind::NextFrame:
      return FrameNow() > frame;
    case Kind::Scaled:
      return FrameNow() > frame && ScaledTimeNow() >= until;
    case Kind::Realtime:
      return FrameNow() > frame && RealTimeNow() >= until;
    case Kind::Until:
      return ready();
  }
  return true;
}

}  // namespace detail

Runner::~Runner() {
  StopAll();
}

RoutineId Runner::Start(Routine routine) {
  if (!routine) return {};
  auto& e = entries_.emplace_back();
  e.id = RoutineId{next_id_++};
  e.routine = std::move(routine);
  e.root = std::make_unique<detail::RoutineRoot>();
  e.routine.handle_.promise().root = e.root.get();
  e.root->leaf = e.routine.handle_;
  const RoutineId id = e.id;
  auto it = std::prev(entries_.end());
  if (Step(e)) {
    entries_.erase(it);
    return {};
  }
  return id;
}

bool Runner::Step(Entry& e) {
  if (e.stopped) return true;
  e.root->wait = {};
  e.running = true;
  e.root->leaf.resume();
  e.running = false;
  if (e.stopped) return true;
  auto& top = e.routine.handle_;
  if (top.done()) {
    if (top.promise().error) detail::ReportRoutineFailure(top.promise().error);
    return true;
  }
  return false;
}

void Runner::Stop(RoutineId id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->id != id) continue;
    it->stopped = true;
    // A routine that stops itself is destroyed once it has suspended.
    if (!it->running && !ticking_) entries_.erase(it);
    return;
  }
}

void Runner::StopAll() {
  for (auto& e : entries_) e.stopped = true;
  if (ticking_) return;
  // Destroying a frame may run destructors that start or stop routines here.
  while (!entries_.empty()) {
    auto taken = std::move(entries_);
    entries_.clear();
    taken.clear();
  }
}

bool Runner::Running(RoutineId id) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.id == id && !e.stopped; });
}

std::size_t Runner::Count() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.stopped; }));
}

void Runner::Tick() {
  if (ticking_) return;
  ticking_ = true;
  // Routines started during this pass are appended and wait for the next frame
  // (their first step already ran in Start).
  std::size_t n = entries_.size();
  for (auto it = entries_.begin(); n > 0; ++it, --n) {
    auto& e = *it;
    if (!e.stopped && e.root->wait.Satisfied() && Step(e)) e.stopped = true;
  }
  ticking_ = false;
  entries_.remove_if([](const Entry& e) { return e.stopped; });
}

namespace detail {
namespace {

// Main thread only. A runner detached while the list is being ticked leaves a
// hole that the tick skips and then closes.
struct FrameRunners {
  std::vector<Runner*> list;
  int ticking = 0;
};
FrameRunners& Frames() {
  static FrameRunners frames;
  return frames;
}

}  // namespace

void AttachFrameRunner(Runner* runner) {
  Frames().list.push_back(runner);
}

void DetachFrameRunner(Runner* runner) {
  auto& f = Frames();
  auto it = std::find(f.list.begin(), f.list.end(), runner);
  if (it == f.list.end()) return;
  if (f.ticking)
    *it = nullptr;
  else
    f.list.erase(it);
}

void TickFrameRunners() {
  auto& f = Frames();
  ++f.ticking;
  // Runners attached during this pass wait for the next frame.
  const std::size_t n = f.list.size();
  for (std::size_t i = 0; i < n; ++i)
    if (Runner* r = f.list[i]) r->Tick();
  if (--f.ticking == 0) std::erase(f.list, nullptr);
}

}  // namespace detail

}  // namespace zarnovel
