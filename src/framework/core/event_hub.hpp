#pragma once
// Who listens to which event. Listeners register through the page's "event|listen" command; the back end
// emits from any thread and the hub turns one emission into the script the web view runs.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace launcher::framework {

class EventHub {
 public:
  void listen(const std::string& event, std::uint64_t handler);
  void unlisten(const std::string& event, std::uint64_t handler);
  bool has_listener(const std::string& event) const;
  // The script that hands `payload` to every page handler of `event`.
  static std::string delivery_script(const std::string& event, const nlohmann::json& payload);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
};

}  // namespace launcher::framework
