#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/config_store.hpp"
#include "core/log.hpp"

// Until the window exists: prepares the root folder's logs and settings and reports them.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path root = fs::current_path();
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--root") root = argv[i + 1];
  std::error_code ec;
  fs::create_directories(root / "config", ec);
  vantrel::init_log_file(root / "logs");
  const fs::path config_path = root / "config" / "config.json";
  const vantrel::AppConfig config = vantrel::load_app_config(config_path);
  std::printf("vantrel-tts: settings at %s\n%s\n", config_path.c_str(),
              vantrel::serialize_app_config_pretty(config).c_str());
  return 0;
}
