#pragma once

// The page's commands: name, arguments and handler of each, for the command router.

#include <span>

#include "commands/router.hpp"

namespace vantrel {

// Every command the page can call; names are unique.
std::span<const Command> command_table();

}  // namespace vantrel
