// On Windows the driver's lines go to err() of KORVEX.DLL, which appends
// them as "[level] text" to the file that KORVEX_LOG names. The program
// points KORVEX_LOG at a file of its own (or keeps the user's) and reads the
// new lines back after each driver call.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform.h"

namespace oxak7::cli {
namespace {

std::string g_logPath;
bool g_ownFile = false;
long g_readOffset = 0;

long FileSize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size < 0 ? 0 : size;
}

DriverLine ParseLine(const std::string& line) {
  DriverLine parsed{0, line};
  if (line.size() > 2 && line[0] == '[') {
    const auto close = line.find("] ");
    if (close != std::string::npos) {
      parsed.level = std::atoi(line.c_str() + 1);
      parsed.text = line.substr(close + 2);
    }
  }
  return parsed;
}

}  // namespace

void StartDriverLog() {
  char existing[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("KORVEX_LOG", existing, sizeof existing);
  if (length > 0 && length < sizeof existing) {
    g_logPath = existing;
    g_readOffset = FileSize(g_logPath);
    return;
  }
  char folder[MAX_PATH];
  char file[MAX_PATH];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "oxa", 0, file) == 0) return;
  g_logPath = file;
  g_ownFile = true;
  g_readOffset = 0;
  SetEnvironmentVariableA("KORVEX_LOG", file);
}

std::vector<DriverLine> TakeDriverLines() {
  std::vector<DriverLine> lines;
  if (g_logPath.empty()) return lines;
  std::FILE* file = std::fopen(g_logPath.c_str(), "rb");
  if (file == nullptr) return lines;
  std::fseek(file, g_readOffset, SEEK_SET);
  std::string line;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(ParseLine(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // A line still being written stays for the next take.
  g_readOffset = std::ftell(file) - static_cast<long>(line.size());
  std::fclose(file);
  return lines;
}

void StopDriverLog() {
  if (g_ownFile) {
    SetEnvironmentVariableA("KORVEX_LOG", nullptr);
    DeleteFileA(g_logPath.c_str());
  }
  g_logPath.clear();
  g_ownFile = false;
}

}  // namespace oxak7::cli
