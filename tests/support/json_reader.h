// A small, strict JSON reader for tests that check a program's JSON output:
// it accepts exactly RFC 8259 documents (valid UTF-8 included) and gives a
// tree to look into.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel::testing {

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject } type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  ///< decoded, in UTF-8
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  /// The member `key`; a null value when there is none (see Has).
  const Json& operator[](const std::string& key) const;
  bool Has(const std::string& key) const;
};

/// Reads `text` as one JSON document (blanks around it allowed). Returns
/// false, with where and why in `error`, when it is not one.
bool ReadJson(std::string_view text, Json* value, std::string* error);

}  // namespace varnel::testing
