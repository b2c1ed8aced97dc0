// The outcome of a check or conversion: a value, or the reason in plain words
// why there is none.
#pragma once

#include <string>
#include <utility>

namespace oxak7::s5data {

template <typename T>
struct Result {
  T value{};
  std::string error;  // empty when the value holds

  bool ok() const { return error.empty(); }

  static Result Done(T value) { return Result{std::move(value), {}}; }
  static Result Refused(std::string reason) { return Result{T{}, std::move(reason)}; }
};

}  // namespace oxak7::s5data
