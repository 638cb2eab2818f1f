#pragma once

#include <filesystem>

namespace vantrel::shell::gtk {

// Whether the page is better painted on the CPU: without a GPU render node under `dri_dir`, GL is
// a software rasterizer, and painting through it costs several times what CPU painting does.
bool paint_on_cpu(const std::filesystem::path& dri_dir);

// Asks WebKit for CPU painting when `paint_on_cpu` says so and the user has not chosen. Call
// before the first web view.
void choose_painting(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vantrel::shell::gtk
