#include "core/embedded.hpp"

#include <brotli/decode.h>

namespace vantrel {

const EmbeddedEntry* find_embedded_entry(EmbeddedTable table, std::string_view path) {
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

std::optional<std::string> embedded_contents(const EmbeddedEntry& entry) {
  if (!entry.brotli) return std::string(reinterpret_cast<const char*>(entry.data), entry.size);
  std::string out(entry.original_size, '\0');
  std::size_t decoded = out.size();
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.original_size)
    return std::nullopt;
  return out;
}

}  // namespace vantrel
