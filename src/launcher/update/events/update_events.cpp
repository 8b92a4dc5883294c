/*
 * Thin emitters that pair each update event name with its payload and return AppHandle::emit's
 * result unchanged.
 */
#include "launcher/update/events/update_events.hpp"

#include <nlohmann/json.hpp>

namespace launcher::update {

Status emit_update_status(const AppHandle& app, const std::string& text) { return app.emit(kUpdateStatusEvent, text); }

Status emit_download_progress(const AppHandle& app, double progress, std::uint64_t downloaded, std::uint64_t total,
                              double speed) {
  // The key names are what a listener reads. The four values go out exactly as the caller passed
  // them; nothing here computes progress or speed or checks their ranges.
  return app.emit(kDownloadProgressEvent,
                  {{"progress", progress}, {"downloaded", downloaded}, {"total", total}, {"speed", speed}});
}

Status emit_hashing_progress(const AppHandle& app, double progress) {
  return app.emit(kHashingProgressEvent, {{"progress", progress}});
}

Status emit_unzip_progress(const AppHandle& app, double progress) {
  return app.emit(kUnzipProgressEvent, {{"progress", progress}});
}

Status emit_update_complete(const AppHandle& app, const std::string& version) {
  return app.emit(kUpdateCompleteEvent, version);
}

}  // namespace launcher::update
