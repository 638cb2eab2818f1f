#pragma once

#include <gio/gio.h>

#include "shell/asset_server.hpp"

namespace vantrel::shell::gtk {

// A stream of the bytes of `span`, read from the file piece by piece as they are asked for;
// it ends after the span's last byte. Asynchronous reads run on GIO's worker threads. A file
// cut short since it was opened is a read error.
GInputStream* file_span_stream_new(FileSpan span);

}  // namespace vantrel::shell::gtk
