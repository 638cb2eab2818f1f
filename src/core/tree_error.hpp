#pragma once

#include "core/app_error.hpp"
#include "platform/fs_walk.hpp"

namespace vantrel {

// The error of a tree removal or copy that stopped: a failed system call as AppError::io gives
// it; a mount point, or a file that changed while it was copied, named by its path.
AppError tree_error(const platform::TreeFailure& failure);

// The error of a walk that met something mounted at `path` and stopped there.
AppError mount_point_error(const std::filesystem::path& path);

}  // namespace vantrel
