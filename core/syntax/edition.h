// The Rust editions whose rules the lexer and the parser tell apart.
//
// Inside rustc the macro never lexes source: it gets tokens, and reads
// them with the 2021 rules. The edition matters where the core reads
// source text itself (the CLI, the tests, the corpus checks):
//
//   2015  `async`, `await`, `dyn` and `try` are identifiers (`dyn Trait`
//         still reads as a trait object in a type, as rustc reads it)
//   2018  those four are keywords
//   2021  reserved prefixes (`k"x"`, `a#b`, `'a#`) are errors; C string
//         literals and raw lifetimes (`'r#a`) exist
//   2024  `gen` is reserved, and so are guarded strings `#"x"#` and runs
//         of `#` (`##`)
#ifndef FERROW_SYNTAX_EDITION_H
#define FERROW_SYNTAX_EDITION_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrow {

// In order, so that `edition >= Edition::k2021` reads as "2021 or later".
enum class Edition : uint8_t { k2015, k2018, k2021, k2024 };

// What every caller that does not say gets: the macro's own rules.
inline constexpr Edition kDefaultEdition = Edition::k2021;

// The edition written as its year ("2018"), or nothing for anything else.
inline std::optional<Edition> edition_from_year(std::string_view year) {
  if (year == "2015") return Edition::k2015;
  if (year == "2018") return Edition::k2018;
  if (year == "2021") return Edition::k2021;
  if (year == "2024") return Edition::k2024;
  return std::nullopt;
}

inline std::string_view edition_year(Edition edition) {
  switch (edition) {
    case Edition::k2015: return "2015";
    case Edition::k2018: return "2018";
    case Edition::k2021: return "2021";
    case Edition::k2024: return "2024";
  }
  return "2021";
}

}  // namespace ferrow

#endif  // FERROW_SYNTAX_EDITION_H
