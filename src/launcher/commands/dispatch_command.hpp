#pragma once
#include "framework/core/invocation.hpp"

namespace launcher {

// The one command handler of the page's calls. True for the four back-end commands (answered, or handed
// to a task that answers it); false for any other name, which the framework answers with not-found.
bool dispatch_command(framework::Invocation& call);

}  // namespace launcher
