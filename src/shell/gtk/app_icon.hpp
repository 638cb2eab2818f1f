#pragma once

#include <span>
#include <string_view>

#include "core/embedded.hpp"

namespace vantrel::shell::gtk {

// Makes the PNG files `paths` of `assets` the icon of every window created from here on (the
// window manager picks the size). Files that are missing or unreadable are left out, with a
// line on standard error. Main thread, after GTK is initialised.
void set_default_icon(EmbeddedTable assets, std::span<const std::string_view> paths);

}  // namespace vantrel::shell::gtk
