// The JSON types whose members every build with the precompiled header
// compiles once (json_instances.cpp) instead of in each compiler run that
// uses them: the value types, their containers, and the parser and
// serializer behind parse() and dump(). MOVANTRA_JSON_INSTANCES(extern)
// declares them, MOVANTRA_JSON_INSTANCES() compiles them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// clang-format off
#define MOVANTRA_JSON_INSTANCES(ext) \
  ext template class nlohmann::basic_json<>; \
  ext template class nlohmann::basic_json<nlohmann::ordered_map>; \
  ext template class std::vector<nlohmann::json>; \
  ext template class std::vector<nlohmann::ordered_json>; \
  ext template class std::map<std::string, nlohmann::json, std::less<>>; \
  ext template class nlohmann::ordered_map<std::string, nlohmann::ordered_json>; \
  ext template class nlohmann::detail::serializer<nlohmann::json>; \
  ext template class nlohmann::detail::serializer<nlohmann::ordered_json>; \
  ext template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>; \
  ext template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>; \
  ext template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>; \
  ext template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>; \
  ext template class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  ext template class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  ext template class nlohmann::detail::parser<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  ext template class nlohmann::detail::lexer<nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<const char*>>;
// clang-format on
