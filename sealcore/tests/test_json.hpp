// JSON data files of the engine's tests (test vectors, the property table),
// read with nlohmann/json.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "test_support.hpp"

namespace sealcore::testing {

using Json = nlohmann::json;

inline Json read_json(const std::string& path) { return Json::parse(read_file(path)); }

// A member that must be there and hold a string.
inline const std::string& text(const Json& object, const char* key) { return object.at(key).get_ref<const std::string&>(); }

}  // namespace sealcore::testing
