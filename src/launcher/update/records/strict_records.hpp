#pragma once
// The strict readers of the manifest and of the hash cache on nlohmann-json's SAX parser (strict_json.hpp):
// the reference for every reading rule. The public readers (records.hpp) go through the faster readers
// first and come here for every text that those refuse, so the verdict and the failure text are these.
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "launcher/update/records/records.hpp"

namespace launcher::update {

Result<GameManifest> strict_read_game_manifest(std::string_view bytes);
Result<std::vector<LocalManifestFile>> strict_read_local_manifest(std::string_view text);

}  // namespace launcher::update
