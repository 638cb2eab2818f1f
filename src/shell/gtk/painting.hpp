#pragma once

#include <filesystem>

namespace vantrel::shell::gtk {

// Whether the page is better painted on the CPU: without a GPU render node under `dri_dir`, GL is
// a software rasterizer, and painting through it keeps the page as responsive as CPU painting
// does but holds about 120 MiB more in the web process. Either way WebKit composites the page's
// layers: drawn without compositing, each repaint of the page costs so much that typing fell
// seconds behind (bench/window/generate_latency.sh).
bool paint_on_cpu(const std::filesystem::path& dri_dir);

// Asks WebKit for CPU painting when `paint_on_cpu` says so and the user has not chosen. Call
// before the first web view. Returns whether the page is painted on the CPU.
bool choose_painting(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace vantrel::shell::gtk
