// JSON strings written directly, for the texts that are valid UTF-8 (all
// but a few): the bytes the serializer would write, without building a
// JSON value per string.
#pragma once

#include <string>
#include <string_view>

namespace plog {

// Appends `text` as the inside of a JSON string (without the quotes),
// escaped the way nlohmann-json's dump() escapes it (no ASCII forcing). Returns false, with `out` as it was, when
// `text` is not strict UTF-8 (no overlong forms, no surrogates, nothing
// past U+10FFFF).
bool append_json_text(std::string& out, std::string_view text);

}  // namespace plog
