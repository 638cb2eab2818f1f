#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace vantrel::shell::gtk {

// Whether the page is better painted on the CPU: without a GPU render node under `dri_dir`, GL is
// a software rasterizer, and painting through it costs several times what CPU painting does.
bool paint_on_cpu(const std::filesystem::path& dri_dir);

// Asks WebKit for CPU painting when `paint_on_cpu` says so and the user has not chosen. Call
// before the first web view. Returns whether the page is painted on the CPU.
bool choose_painting(const std::filesystem::path& dri_dir = "/dev/dri");

// A page painted on the CPU is drawn without compositing: composited layers would go through GL
// all the same, and its contexts cost the web process tens of MiB.
void apply_painting(WebKitSettings* settings, bool cpu);

}  // namespace vantrel::shell::gtk
