// What the configuration's sections are read with: a reader that collects
// the problems of one file, each at the place of the node it concerns, and
// reads typed values out of tables; and the rule for names.
#pragma once

#include <toml++/toml.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "parser_guard.h"

namespace oxak7::gateway::configload {

// Each getter returns false when its key is absent, which is silent, or of the wrong kind or
// range, which is reported. In both cases out stays untouched, so callers preset defaults and use
// the return to mean "given and good".
class Reader {
 public:
  std::vector<ConfigError> errors;
  std::vector<ConfigError> warnings;

  void Error(const toml::source_region& where, const std::string& message) {
    errors.push_back(
        {static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), RestoreFromParser(message)});
  }
  void Warn(const toml::source_region& where, const std::string& message) {
    warnings.push_back({static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), message});
  }

  // Every key of `table` must be one of `known`.
  void OnlyKeys(const toml::table& table, const std::string& what, std::initializer_list<const char*> known) {
    // Each unknown key is reported at the key's own position. The names are compared as text.
    for (const auto& [key, node] : table) {
      bool found = false;
      for (const char* name : known) found = found || key.str() == name;
      if (!found) Error(key.source(), "unknown key '" + std::string(key.str()) + "' in " + what);
    }
  }

  bool String(const toml::table& table, const char* key, std::string& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    if (const auto* value = node->as_string()) {
      // A text value passes through RestoreFromParser before it is stored.
      out = RestoreFromParser(value->get());
      return true;
    }
    Error(node->source(), std::string("'") + key + "' must be a text");
    return false;
  }

  bool Bool(const toml::table& table, const char* key, bool& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    if (const auto* value = node->as_boolean()) {
      out = value->get();
      return true;
    }
    Error(node->source(), std::string("'") + key + "' must be true or false");
    return false;
  }

  bool Integer(const toml::table& table, const char* key, long long min, long long max, long long& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    const auto* value = node->as_integer();
    if (value == nullptr) {
      Error(node->source(), std::string("'") + key + "' must be a whole number");
      return false;
    }
    // Both bounds are inclusive. A float such as 3.0 is refused as not being a whole number.
    if (value->get() < min || value->get() > max) {
      Error(node->source(),
            std::string("'") + key + "' must lie between " + std::to_string(min) + " and " + std::to_string(max));
      return false;
    }
    out = value->get();
    return true;
  }

  template <typename T>
  void Unsigned(const toml::table& table, const char* key, long long min, long long max, T& out) {
    long long value = 0;
    // The cast comes after the range check, so T must hold every value in [min, max]. Despite the
    // name, min may be negative.
    if (Integer(table, key, min, max, value)) out = static_cast<T>(value);
  }

  // A number, whole or not, inside [min, max].
  bool Number(const toml::table& table, const char* key, double min, double max, double& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    double value = 0.0;
    if (const auto* i = node->as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
      value = f->get();
    } else {
      Error(node->source(), std::string("'") + key + "' must be a number");
      return false;
    }
    // The negated test also refuses NaN, since every comparison with NaN is false. Integers are
    // taken as doubles.
    if (!(value >= min && value <= max)) {
      std::ostringstream text;
      text << "'" << key << "' must lie between " << min << " and " << max;
      Error(node->source(), text.str());
      return false;
    }
    out = value;
    return true;
  }

  // A pause that grows from `minKey` to `maxKey`: the one given alone may
  // cross the other's default, which the message then names.
  void MinNotAboveMax(const toml::table& table, const char* minKey, const char* maxKey, bool minGiven, bool maxGiven,
                      double min, double max) {
    // min and max arrive as final values, with defaults where nothing was given. Example:
    // reconnect_min = 100 given alone, above a smaller default max, gets the first message at
    // reconnect_min.
    if (max >= min) return;
    std::ostringstream text;
    if (minGiven && !maxGiven) {
      text << minKey << " (" << min << " s) lies above the default " << maxKey << " (" << max << " s): give " << maxKey
           << " as well, at least " << min << " s";
      Error(table.get(minKey)->source(), text.str());
    } else if (maxGiven && !minGiven) {
      text << maxKey << " (" << max << " s) lies below the default " << minKey << " (" << min << " s): give " << minKey
           << " as well, at most " << max << " s";
      Error(table.get(maxKey)->source(), text.str());
    } else {
      Error(table.get(maxKey)->source(), std::string(maxKey) + " must not be below " + minKey);
    }
  }

  const toml::table* Table(const toml::table& parent, const char* key) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    // An absent key returns null in silence. A present key that is not a table is reported and
    // also returns null.
    if (const auto* table = node->as_table()) return table;
    Error(node->source(), std::string("'") + key + "' must be a table ([" + key + "])");
    return nullptr;
  }

  // [[key]]: an array of tables.
  const toml::array* Tables(const toml::table& parent, const char* key) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    const auto* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      Error(node->source(), std::string("'") + key + "' must be a list of tables ([[" + key + "]])");
      return nullptr;
    }
    return array;
  }
};

// Names become topic levels: letters, digits, '-' and '_', not beginning
// with '_' (the gateway's own topics begin so).
inline bool GoodName(const std::string& name) {
  // Only ASCII is allowed, from 1 to 64 characters. Example: "pump-1" passes, while "_pump" and
  // "pump.1" are refused.
  if (name.empty() || name.size() > 64 || name[0] == '_') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}
inline constexpr const char* kNameRule = "letters, digits, '-' and '_', not beginning with '_'";

}  // namespace oxak7::gateway::configload
