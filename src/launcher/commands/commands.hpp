#pragma once
// The back end's four page commands.
#include <asio.hpp>
#include <string>

#include "base/result.hpp"

namespace launcher {

inline constexpr const char* kAntiCheatMissing = "The EasyAntiCheat installation file was not found.";
inline constexpr const char* kAntiCheatFailed = "Failed install EasyAntiCheat: ";
inline constexpr const char* kLaunchFailed = "Failed to launch game: ";
inline constexpr const char* kRemoveFailed = "Failed to remove game directory: ";

// Runs the anti-cheat setup program and waits for it, then starts the game without waiting.
Status launch_game(const std::string& gamePath, const std::string& args);
// The same with the anti-cheat product identifier given.
Status launch_game(const std::string& gamePath, const std::string& args, const std::string& product_id);

bool is_file_exist(const std::string& path);

// Removes the game folder with everything in it; an absent folder is success.
asio::awaitable<Status> uninstall_game(std::string gameDirectory);

}  // namespace launcher
