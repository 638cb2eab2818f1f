#include "shell/gtk/painting.hpp"

#include <cstring>
#include <system_error>

#include <glib.h>

namespace vantrel::shell::gtk {

namespace {

constexpr char kCpuPainting[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

bool paint_on_cpu(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

bool choose_painting(const std::filesystem::path& dri_dir) {
  if (g_getenv(kCpuPainting) == nullptr && paint_on_cpu(dri_dir))
    g_setenv(kCpuPainting, "1", FALSE);
  // WebKit paints on the CPU when the variable is set to anything but "0".
  const char* chosen = g_getenv(kCpuPainting);
  return chosen != nullptr && std::strcmp(chosen, "0") != 0;
}

}  // namespace vantrel::shell::gtk
