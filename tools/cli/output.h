// How readings are written: an aligned table for people, CSV and JSON lines
// for programs, or the values alone (--quiet). Every output has the same
// columns for a word and for a bit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate_request.h"

namespace oxak7::cli {

enum class OutputStyle { Table, Csv, Json };
std::optional<OutputStyle> OutputStyleFromName(std::string_view name);

// A gate's quality: "good" (read this time), "stale" (this read failed; the
// value is the last good one), "bad" (no good read yet).
inline constexpr const char* kGood = "good";
inline constexpr const char* kStale = "stale";
inline constexpr const char* kBad = "bad";

struct Reading {
  std::string time;     // ISO 8601, local time with its offset
  unsigned round = 0;   // watch's round; 0 for a single read
  std::string address;  // as the user typed it
  ValueCell cell;
  std::string quality;
};

// A spreadsheet opens a CSV field that begins with = + - @, a tab or a CR
// as a formula. Such a field gets a leading apostrophe, which spreadsheets
// take as "text follows" and do not show. A number ("-1.5") is left alone,
// except in a text column (`isText`: KC's characters), where every such
// start is marked, and a leading apostrophe too, so that a program reading
// the file drops exactly one leading apostrophe from a text.
std::string SpreadsheetSafe(const std::string& text, bool isText);

// time,round,address,gate,format,value,raw,quality
std::string CsvHeader();
std::string CsvLine(const Reading& reading);
// {"time":...,"round":...,"address":...,"gate":...,"format":...,"value":...,
//  "number":...,"raw":...,"quality":...}; "round" only in a watch, "number"
// null when the value is not a number.
std::string JsonLine(const Reading& reading);
// The value as --quiet prints it: the text, or "-" when there is none.
std::string QuietLine(const Reading& reading);

// Column titles of the read table, and the cells of one reading under them.
std::vector<std::string> ReadTableTitles();
std::vector<std::string> ReadTableCells(const Reading& reading);

// Rows of cells as lines of aligned columns (two blanks between columns,
// the last column not padded); a line longer than `width` is cut to it
// (0: no limit).
std::vector<std::string> AlignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t width = 0);

}  // namespace oxak7::cli
