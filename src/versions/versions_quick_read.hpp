#pragma once
// A fast reader for versions.yml in the plain block form that this service writes and that
// people keep when they edit it by hand: comment lines, `active` and `versions` at the left
// margin, and a list of entries with one `key: value` per line. Every logic summary reads
// the file, so listing logics reads it once per logic and request; building the general YAML
// tree costs some tens of times more than this line scan.
//
// Anything outside that form is left to the general reader, which also owns every error
// message: unknown or repeated keys, tags, anchors, flow style, escapes, values that span
// lines, values of the wrong kind, tabs, carriage returns and bytes outside printable ASCII.
// Where this reader gives a document, it is the one the general reader would give.

#include <optional>
#include <string_view>

#include "versions/versions_doc.hpp"

namespace kl {

// The document, not yet validated; nullopt when the text is not in the plain form.
std::optional<VersionsDoc> quickReadVersions(std::string_view bytes);

}  // namespace kl
