// File names as every front end writes them: a table's `file` column and a
// message stay valid UTF-8, and the name comes back exactly by
// percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace dmgratio {

// Appends `name` to `out` with each byte that is not part of a valid UTF-8
// sequence, and each '%', written %XX in upper-case hex; the rest as it is.
// A name holding '%' is so written "%25".
void append_encoded_name(std::string& out, std::string_view name);

// The same, as a string of its own.
std::string encoded_name(std::string_view name);

}  // namespace dmgratio
