// Malformed attribute arguments of every kind: each is one compiler error
// or warning at the offending token (at the attribute, or at the closing
// parenthesis of a sub-list, when the list ends early), never an internal
// error.
use ferrow_instrument::instrument;

#[instrument(level =)] //~ ERROR@1: unexpected end of input, expected one of: string literal, integer literal, identifier
pub fn truncated_level(a: u8) -> u8 {
    a
}

#[instrument(name =)] //~ ERROR@1: unexpected end of input, expected identifier
pub fn truncated_name(a: u8) -> u8 {
    a
}

#[instrument(fields(a = ))] //~ ERROR@25: unexpected end of input, expected expression
pub fn truncated_field(a: u8) -> u8 {
    a
}

#[instrument(err(level =))] //~ ERROR@25: unexpected end of input, expected one of: string literal, integer literal, identifier
pub fn truncated_event_level(a: u8) -> Result<u8, String> {
    Ok(a)
}

// `"a"` is the span's name; the other two are unrecognised tokens.
#[instrument(1, "a", 'c')]
//~^ WARNING@14: use of deprecated constant `stray_literals::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
//~^^ WARNING@22: use of deprecated constant `stray_literals::FERROW_INSTRUMENT_WARNING`: found unrecognized input, expected one of: `name`, string literal, `target`, `parent`, `follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, `,`
pub fn stray_literals(a: u8) -> u8 {
    a
}

#[instrument(name = self)] //~ ERROR@21: expected identifier, found keyword `self`
pub fn keyword_name(a: u8) -> u8 {
    a
}

#[instrument(target = fn)] //~ ERROR@23: expected identifier, found keyword `fn`
pub fn keyword_target(a: u8) -> u8 {
    a
}

#[instrument(skip(self))] //~ ERROR@19: attempting to skip non-existent parameter
pub fn skip_self_without_self(a: u8) -> u8 {
    a
}

#[instrument(level = 99999999999999999999999)] //~ ERROR@1: unexpected end of input, unknown verbosity level, expected one of "trace", "debug", "info", "warn", or "error", or a number 1-5
pub fn huge_level(a: u8) -> u8 {
    a
}

#[instrument(level = 0)] //~ ERROR@1: unexpected end of input, unknown verbosity level, expected one of "trace", "debug", "info", "warn", or "error", or a number 1-5
pub fn zero_level(a: u8) -> u8 {
    a
}

#[instrument(level = "loud")] //~ ERROR@1: unexpected end of input, unknown verbosity level, expected one of "trace", "debug", "info", "warn", or "error", or a number 1-5
pub fn unknown_level_name(a: u8) -> u8 {
    a
}

#[instrument(level = "debug", level = "info")] //~ ERROR@31: expected only a single `level` argument
pub fn duplicate_level(a: u8) -> u8 {
    a
}

#[instrument(name = "a", name = "b")] //~ ERROR@26: expected only a single `name` argument
pub fn duplicate_name(a: u8) -> u8 {
    a
}

// Repeated flags and other delimiters are accepted.
#[instrument(err, err)]
pub fn duplicate_err(a: u8) -> Result<u8, String> {
    Ok(a)
}

#[instrument(fields(x = 1), fields(y = 2))] //~ ERROR@29: expected only a single `fields` argument
pub fn duplicate_fields(a: u8) -> u8 {
    a
}

#[instrument(skip(1))] //~ ERROR@19: expected ident
pub fn skip_literal(a: u8) -> u8 {
    a
}

#[instrument(skip(a::b))] //~ ERROR@20: expected `,`
pub fn skip_path(a: u8) -> u8 {
    a
}

#[instrument(fields(= 1))] //~ ERROR@21: expected ident
pub fn field_without_name(a: u8) -> u8 {
    a
}

#[instrument(fields(x = 1 2))] //~ ERROR@27: expected `,`
pub fn field_two_values(a: u8) -> u8 {
    a
}

#[instrument(fields(x.))] //~ ERROR@23: unexpected end of input, expected ident
pub fn field_dangling_dot(a: u8) -> u8 {
    a
}

#[instrument(ret(Bogus))] //~ ERROR@18: unknown event formatting mode, expected either `Debug` or `Display`
pub fn unknown_ret_mode(a: u8) -> u8 {
    a
}

#[instrument(err(Debug, Display))] //~ ERROR@25: expected only a single format argument
pub fn two_err_modes(a: u8) -> Result<u8, String> {
    Ok(a)
}

#[instrument(parent =)] //~ ERROR@1: unexpected end of input, expected expression
pub fn truncated_parent(a: u8) -> u8 {
    a
}

#[instrument(follows_from = , skip(a))] //~ ERROR@29: expected expression
pub fn empty_follows_from(a: u8) -> u8 {
    a
}

#[instrument(,,)]
pub fn only_commas(a: u8) -> u8 {
    a
}

#[instrument[level = "debug"]]
pub fn bracket_delimiters(a: u8) -> u8 {
    a
}

#[instrument{skip(a)}]
pub fn brace_delimiters(a: u8) -> u8 {
    a
}

// A bad argument replaces the whole item by its error: the body's type
// error is not reported, and nothing else is.
#[instrument(level =)] //~ ERROR@1: unexpected end of input, expected one of: string literal, integer literal, identifier
pub fn bad_args_and_body(a: u8) -> u8 {
    let s: u8 = "no";
    a + s
}
