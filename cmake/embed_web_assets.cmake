# Writes OUTPUT, a C++ file with the page's files as byte arrays behind
# oxak7::gateway::WebAssets(). Run as: cmake -DOUTPUT=... -DSOURCE_DIR=... -P
# file|path|type; every file is UTF-8 text.
set(assets "index.html|/|text/html" "app.js|/app.js|text/javascript" "style.css|/style.css|text/css")
set(arrays "")
set(entries "")
set(index 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 file)
  list(GET fields 1 path)
  list(GET fields 2 type)
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kAsset${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${path}\", \"${type}; charset=utf-8\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from tools/gateway/outputs/web/web/ by cmake/embed_web_assets.cmake.
#include \"web_assets.h\"

namespace oxak7::gateway {
namespace {
${arrays}}  // namespace

std::span<const WebAsset> WebAssets() {
  static const WebAsset kAssets[] = {
${entries}  };
  return kAssets;
}

}  // namespace oxak7::gateway
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
