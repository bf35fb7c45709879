#pragma once
// The decoder for configuration files that people write by hand. A scalar value may refer to
// an environment variable or to a file:
//
//     $$                a literal $
//     ${NAME}           the variable NAME; an error when it is unset or empty
//     ${NAME:-DEFAULT}  the variable NAME when set and not empty, else DEFAULT verbatim
//     ${file:PATH}      the file's contents without one trailing LF, then one trailing CR
//
// References are expanded on the parsed tree, so an expanded value only ever becomes the text
// of the scalar that held it, never YAML structure. Keys are never expanded.

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/yaml/yaml_map.hpp"
#include "common/yaml/yaml_node.hpp"

namespace kl {

// True when `text` contains "${" or "$$".
bool hasReference(std::string_view text);

// The value of one reference body (the text between "${" and "}").
Result<std::string> resolve(std::string_view body);

// `text` with every reference replaced by its value.
Result<std::string> expand(std::string_view text);

// Expands references in the text scalars below `node` (mapping values only, never keys).
// An expanded plain scalar loses its tag, so it is typed afresh (8080 becomes a number, an
// empty text a null); quoted and block scalars stay text. The first failure is returned as
// "config line N: <reason>".
Status expandNode(yaml::Node& node);

// Parses the first document of `bytes`, expands its references and maps it onto `fields`,
// collecting undeclared keys into `extra` when given. A buffer without a document returns
// yaml::endOfInput(), which callers treat as an empty file.
Status decodeConfig(std::string_view bytes, const yaml::Fields& fields, yaml::ExtraKeys* extra = nullptr);

}  // namespace kl
