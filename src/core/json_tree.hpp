#pragma once

// JSON value trees in full, for code that builds or inspects them.

#include <nlohmann/json.hpp>

#include "core/json_fwd.hpp"
