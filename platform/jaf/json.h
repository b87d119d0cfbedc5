// Writing the small JSON that the agent's socket speaks: strings written as valid UTF-8
// whatever the bytes. The client reads it with reader.h.
#pragma once

#include <string>
#include <string_view>

namespace jaf::json {

// Appends the bytes as a JSON string; a byte that begins no valid UTF-8 sequence becomes
// U+FFFD, control characters (C0, DEL and C1) are escaped.
void append_string(std::string& out, std::string_view bytes);

}  // namespace jaf::json
