// The values that literal tokens denote, from their source text: what a
// string literal says once its escapes are resolved, which number an integer
// literal is.
#ifndef FERROW_SYNTAX_LITERAL_VALUE_H
#define FERROW_SYNTAX_LITERAL_VALUE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

// The value of a string literal (`"..."` with escapes, or raw `r#"..."#`),
// a suffix allowed; none when `text` is no string literal or an escape is
// invalid.
std::optional<std::string> string_literal_value(std::string_view text);

// The number an integer literal denotes, in the base its prefix announces
// (0x, 0o, 0b), `_` separators and any type suffix ignored; none when it
// does not fit 64 bits or has a digit its base lacks.
std::optional<uint64_t> int_literal_value(std::string_view text);

// The base announced by an integer literal's prefix, or 10.
unsigned integer_literal_base(std::string_view text);

// The value of one hex digit, or -1.
int hex_value(char ch);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_LITERAL_VALUE_H
