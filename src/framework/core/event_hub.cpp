#include "framework/core/event_hub.hpp"

namespace launcher::framework {

void EventHub::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  listeners_[event].insert(handler);
}

void EventHub::unlisten(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  if (it->second.empty()) listeners_.erase(it);
}

bool EventHub::has_listener(const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listeners_.count(event) != 0;
}

std::string EventHub::delivery_script(const std::string& event, const nlohmann::json& payload) {
  // JSON text is a valid script expression; invalid UTF-8 in a payload is replaced rather than thrown on.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  return "window.__LAUNCHER_EVENTS__&&window.__LAUNCHER_EVENTS__.emit(" +
         nlohmann::json(event).dump(-1, ' ', false, replace) + "," + payload.dump(-1, ' ', false, replace) + ")";
}

}  // namespace launcher::framework
