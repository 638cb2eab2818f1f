// The window's file stream, driven through GIO without a display.
#include "shell/gtk/file_span_stream.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantrel::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Opens the file as a shared read-only reader, or returns nullptr when opening fails; the stream
// under test holds this shared_ptr.
std::shared_ptr<const platform::FileReader> open_file(const fs::path& path) {
  auto file = platform::FileReader::open(path);
  if (!file) return nullptr;
  return std::make_shared<const platform::FileReader>(std::move(*file));
}

// Everything the stream gives, `piece` bytes per read; "<error: ...>" on a failed read.
std::string read_all(GInputStream* stream, std::size_t piece, std::size_t* largest = nullptr) {
  // The buffer has `piece` bytes, so each read asks for at most that many.
  std::string out, buffer(piece, '\0');
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
    // A negative count means GIO filled `error`; appending its message lets a test compare the
    // text read before the failure together with the error.
    if (n < 0) {
      out += std::string("<error: ") + error->message + ">";
      g_error_free(error);
      return out;
    }
    // Zero bytes marks the end of the span.
    if (n == 0) return out;
    // Records the biggest single read, letting a test see that the stream caps a read below the
    // requested size.
    if (largest != nullptr) *largest = std::max(*largest, static_cast<std::size_t>(n));
    out.append(buffer, 0, static_cast<std::size_t>(n));
  }
}

class FileSpanStreamTest : public ::testing::Test {
 protected:
  TempDir tmp;
  const fs::path path = tmp.path() / "a.bin";
};

TEST_F(FileSpanStreamTest, GivesTheSpanAndEndsAfterIt) {
  { std::ofstream(path, std::ios::binary) << "0123456789"; }
  struct Case {
    std::uint64_t offset, length;
    std::size_t piece;
    std::string expect;
  };
  // Cases cover pieces smaller than the span (4 of 10), a span in the middle, the file's last
  // byte, and an empty span, which ends at once.
  for (const Case& c : {Case{0, 10, 4, "0123456789"}, Case{3, 4, 3, "3456"}, Case{9, 1, 8, "9"},
                        Case{5, 0, 8, ""}}) {
    GInputStream* stream = file_span_stream_new({open_file(path), c.offset, c.length});
    EXPECT_EQ(read_all(stream, c.piece), c.expect) << c.offset << "+" << c.length;
    g_object_unref(stream);
  }
}

TEST_F(FileSpanStreamTest, AsynchronousReadsAndClose) {
  { std::ofstream(path, std::ios::binary) << "0123456789"; }
  auto file = open_file(path);
  std::weak_ptr<const platform::FileReader> held = file;
  // The stream takes the only strong reference to the reader; `held` watches whether closing
  // releases it.
  GInputStream* stream = file_span_stream_new({std::move(file), 2, 5});
  struct Read {
    GMainLoop* loop;
    std::string got;
  } read{g_main_loop_new(nullptr, FALSE), {}};
  // Asks for 64 bytes, but the span is 5 bytes from offset 2, so one read gives "23456".
  g_input_stream_read_bytes_async(
      stream, 64, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& r = *static_cast<Read*>(data);
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        if (bytes != nullptr) {
          gsize size = 0;
          const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
          r.got.assign(p, size);
          g_bytes_unref(bytes);
        }
        g_main_loop_quit(r.loop);
      },
      &read);
  // Runs the default loop until the callback quits it.
  g_main_loop_run(read.loop);
  g_main_loop_unref(read.loop);
  EXPECT_EQ(read.got, "23456");

  EXPECT_FALSE(held.expired());
  EXPECT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  EXPECT_TRUE(held.expired());  // the file is closed with the stream
  g_object_unref(stream);
}

TEST_F(FileSpanStreamTest, HugeFilesAreReadInBoundedPieces) {
  // 256 GiB made sparse by resize_file tests offsets beyond 32 bits without using the disk space.
  constexpr std::uint64_t kSize = std::uint64_t{256} << 30;  // sparse
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, kSize - 4);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "tail"; }

  // The last 6 bytes are two zero bytes from the sparse region, then "tail".
  GInputStream* end = file_span_stream_new({open_file(path), kSize - 6, 6});
  EXPECT_EQ(read_all(end, 64), std::string(2, '\0') + "tail");
  g_object_unref(end);

  GInputStream* start = file_span_stream_new({open_file(path), 0, 4 << 20});
  std::size_t largest = 0;
  // Reads ask for 8 MiB against a 4 MiB span, yet the largest one equals kFileChunkBytes.
  EXPECT_EQ(read_all(start, 8 << 20, &largest), std::string(4 << 20, '\0'));
  EXPECT_EQ(largest, kFileChunkBytes);
  g_object_unref(start);
}

TEST_F(FileSpanStreamTest, AFileCutShortIsAReadError) {
  { std::ofstream(path, std::ios::binary) << "0123456789"; }
  GInputStream* stream = file_span_stream_new({open_file(path), 0, 10});
  // Shrunk after the stream is built: reads of 3 get "012" and "3", then the stream reports an
  // error instead of a normal end.
  fs::resize_file(path, 4);
  EXPECT_EQ(read_all(stream, 3), "0123<error: the file became shorter>");
  g_object_unref(stream);
}

}  // namespace
}  // namespace vantrel::shell::gtk
