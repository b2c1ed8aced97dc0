/*
 * Turns one Reading into each output style: CsvLine passes every field through SpreadsheetSafe and
 * then CsvField, and JsonLine builds an ordered object so its keys keep the CSV header's order.
 * QuietLine and ReadTableCells put "-" where a text is empty. ReadTableTitles and ReadTableCells
 * give rows that AlignColumns lays out as a table. OutputStyleFromName maps exactly the three
 * names table, csv and json to a style and gives nothing for any other name.
 */
#include "output.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

namespace oxak7::cli {
namespace {

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a
// line break, inner quotes doubled; a field made safe for spreadsheets is
// quoted too.
std::string CsvField(const std::string& text) {
  // A field that SpreadsheetSafe marked starts with an apostrophe and is quoted even without a
  // comma, e.g. '=1 is written as "'=1".
  const bool marked = !text.empty() && text.front() == '\'';
  if (!marked && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // Each inner quote is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// A decimal number; not "inf" or "nan", which from_chars takes too.
bool IsNumber(const std::string& text) {
  // Letters other than e and E are refused before from_chars, so inf and nan fail here; from_chars
  // itself refuses a leading plus, so +5 is not a number.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  // The whole text must be parsed: with 1.5.2, from_chars stops at the second dot, so ptr is short
  // of end.
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

std::string SpreadsheetSafe(const std::string& text, bool isText) {
  if (text.empty()) return text;
  const bool formulaStart = std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  // In a number column, -1.5 stays as it is and -x becomes '-x. In a text column, -1.5 becomes
  // '-1.5 and 'a becomes ''a, so a reader can always drop exactly one apostrophe.
  if (isText ? (formulaStart || text.front() == '\'') : (formulaStart && !IsNumber(text))) return "'" + text;
  return text;
}

std::optional<OutputStyle> OutputStyleFromName(std::string_view name) {
  if (name == "table") return OutputStyle::Table;
  if (name == "csv") return OutputStyle::Csv;
  if (name == "json") return OutputStyle::Json;
  return std::nullopt;
}

std::string CsvHeader() { return "time,round,address,gate,format,value,raw,quality"; }

std::string CsvLine(const Reading& reading) {
  const ValueCell& cell = reading.cell;
  // Round 0, a single read, leaves the CSV column empty, just as JsonLine leaves out the key.
  const std::string round = reading.round == 0 ? "" : std::to_string(reading.round);
  std::string line;
  for (const auto* field :
       {&reading.time, &round, &reading.address, &cell.gate, &cell.format, &cell.text, &cell.raw, &reading.quality}) {
    // A comma goes before every field but the first; the second test still adds it after an empty
    // time, when line is still empty.
    if (!line.empty() || field != &reading.time) line += ',';
    // Only a KC reading's value is a text column; every other field is marked only when it is not
    // a number.
    const bool characters = field == &cell.text && cell.format == "KC";
    line += CsvField(SpreadsheetSafe(*field, characters));
  }
  return line;
}

std::string JsonLine(const Reading& reading) {
  const ValueCell& cell = reading.cell;
  nlohmann::ordered_json object;
  object["time"] = reading.time;
  if (reading.round != 0) object["round"] = reading.round;
  object["address"] = reading.address;
  object["gate"] = cell.gate;
  object["format"] = cell.format;
  // An empty text or raw becomes null rather than an empty string.
  object["value"] = cell.text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(cell.text);
  object["number"] = cell.number ? nlohmann::ordered_json(*cell.number) : nlohmann::ordered_json(nullptr);
  object["raw"] = cell.raw.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(cell.raw);
  object["quality"] = reading.quality;
  // Bytes that are not UTF-8 (a KC character) never come here: KC shows
  // them as \xNN.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string QuietLine(const Reading& reading) { return reading.cell.text.empty() ? "-" : reading.cell.text; }

std::vector<std::string> ReadTableTitles() { return {"ADDRESS", "GATE", "FORMAT", "VALUE", "RAW", "QUALITY"}; }

std::vector<std::string> ReadTableCells(const Reading& reading) {
  const ValueCell& cell = reading.cell;
  return {
      reading.address, cell.gate, cell.format, cell.text.empty() ? "-" : cell.text, cell.raw.empty() ? "-" : cell.raw,
      reading.quality};
}

std::vector<std::string> AlignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t width) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; each column's width is its longest cell over all rows, counted in
    // bytes, not in characters.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      // The last cell gets no padding, so lines have no trailing blanks; with widths 4 and 4, {A,
      // GATE} becomes A, five blanks, GATE.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size(), ' ');
    }
    // The cut comes after joining, so `width` counts the blanks between columns too.
    if (width != 0 && line.size() > width) line.resize(width);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace oxak7::cli
