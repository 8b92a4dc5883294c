#pragma once
#include "framework/core/invocation.hpp"
#include "launcher/update/api/update_config.hpp"

namespace launcher {

// The one command handler of the page's calls. True for the four back-end commands (answered, or handed
// to a task that answers it); false for any other name, which the framework answers with not-found.
// `config` is what check_for_updates runs with; each task takes its own copy.
bool dispatch_command(framework::Invocation& call, const update::UpdateConfig& config);

// The build's API base address and certificate authority, with the default time-outs.
update::UpdateConfig update_config_from_build();

}  // namespace launcher
