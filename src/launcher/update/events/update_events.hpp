#pragma once
// The five events of an update run, their names and their payloads, in one place. Each emitter returns
// whether the event went out; most callers go on either way, the hashing reporter stops on a failure.
#include <cstdint>
#include <string>

#include "base/event_sink.hpp"

namespace launcher::update {

inline constexpr const char* kUpdateStatusEvent = "update_status";
inline constexpr const char* kDownloadProgressEvent = "download_progress";
inline constexpr const char* kHashingProgressEvent = "hashing_progress";
inline constexpr const char* kUnzipProgressEvent = "unzip_progress";
inline constexpr const char* kUpdateCompleteEvent = "update_complete";

// Payload: the status text.
Status emit_update_status(const AppHandle& app, const std::string& text);
// Payload: {progress, downloaded, total, speed}.
Status emit_download_progress(const AppHandle& app, double progress, std::uint64_t downloaded, std::uint64_t total,
                              double speed);
// Payload: {progress}.
Status emit_hashing_progress(const AppHandle& app, double progress);
// Payload: {progress}.
Status emit_unzip_progress(const AppHandle& app, double progress);
// Payload: the version text of the server's answer.
Status emit_update_complete(const AppHandle& app, const std::string& version);

}  // namespace launcher::update
