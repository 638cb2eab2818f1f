/*
 * Defines a GInputStream subtype that reads a FileSpan on demand: each read takes at most one
 * chunk, starting at the span's offset plus the bytes already returned, and the stream reports its
 * end once that count reaches the span's length. The span lives on the heap; it is created empty
 * when the instance is initialised, filled by file_span_stream_new and deleted at finalize.
 * Closing drops the stream's reference to the file early.
 */
#include "shell/gtk/file_span_stream.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace vantrel::shell::gtk {

namespace {

struct SpanStream {
  GInputStream parent;
  FileSpan* span;
  // Bytes of the span already returned; each read adds at most what is left, so it never passes
  // span->length.
  std::uint64_t position;
};

struct SpanStreamClass {
  GInputStreamClass parent_class;
};

GType span_stream_get_type();

SpanStream* as_span_stream(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, span_stream_get_type(), SpanStream);
}

gssize span_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                        GError** error) {
  SpanStream* self = as_span_stream(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  const FileSpan& span = *self->span;
  const std::uint64_t left = span.length - self->position;
  if (!span.file || left == 0 || count == 0) return 0;
  // Example: a request for 1 MiB with 600 KiB left reads 256 KiB; a request for 4096 bytes reads
  // 4096.
  const std::size_t want = std::min<std::uint64_t>({count, left, kFileChunkBytes});
  auto n = span.file->read_at(span.offset + self->position,
                              std::span<char>(static_cast<char*>(buffer), want));
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(n.error().value()),
                        n.error().message().c_str());
    return -1;
  }
  // Zero bytes before the span's end means the file shrank; failing the read keeps a short body
  // from passing as complete.
  if (*n == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the file became shorter");
    return -1;
  }
  self->position += *n;
  return static_cast<gssize>(*n);
}

gboolean span_stream_close(GInputStream* stream, GCancellable*, GError**) {
  SpanStream* self = as_span_stream(stream);
  // Reads after close find no file and return 0.
  self->span->file.reset();  // the file closes once nothing else holds it
  return TRUE;
}

void span_stream_finalize(GObject* object) {
  // The parent's finalize is found through the input stream class, since this type keeps no parent
  // class pointer of its own.
  delete as_span_stream(G_INPUT_STREAM(object))->span;
  G_OBJECT_CLASS(g_type_class_peek(G_TYPE_INPUT_STREAM))->finalize(object);
}

void span_stream_class_init(gpointer klass, gpointer) {
  G_OBJECT_CLASS(klass)->finalize = span_stream_finalize;
  auto* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = span_stream_read;
  stream_class->close_fn = span_stream_close;
}

void span_stream_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<SpanStream*>(instance);
  self->span = new FileSpan();
  self->position = 0;
}

GType span_stream_get_type() {
  // The type is registered once, on first use; C++ makes the initialisation of a function-local
  // static thread-safe.
  static const GType type = [] {
    const GTypeInfo info{sizeof(SpanStreamClass),
                         nullptr,
                         nullptr,
                         span_stream_class_init,
                         nullptr,
                         nullptr,
                         sizeof(SpanStream),
                         0,
                         span_stream_init,
                         nullptr};
    return g_type_register_static(G_TYPE_INPUT_STREAM, "VantrelFileSpanStream", &info,
                                  GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GInputStream* file_span_stream_new(FileSpan span) {
  auto* stream = static_cast<GInputStream*>(g_object_new(span_stream_get_type(), nullptr));
  *as_span_stream(stream)->span = std::move(span);
  return stream;
}

}  // namespace vantrel::shell::gtk
