// The page's own files, built into the program from tools/gateway/web/.
#pragma once

#include <span>
#include <string_view>

namespace oxak7::gateway {

struct WebAsset {
  std::string_view path;  // "/", "/app.js", ...
  std::string_view contentType;
  std::string_view body;
};

std::span<const WebAsset> WebAssets();

}  // namespace oxak7::gateway
