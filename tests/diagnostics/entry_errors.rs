// Errors of the macro entry: bad arguments at the offending token or, when
// the list ended early, at the attribute; `const fn` and items that are no
// function at the attribute or at the item's own tokens. The item is gone
// from the output, so nothing else is reported for it.
use ferrow_instrument::instrument;

#[instrument(skip = 1)] //~ ERROR@19: expected parentheses
pub fn args_at_token(a: u8) -> u8 {
    a
}

#[instrument(skip)] //~ ERROR@1: unexpected end of input, expected parentheses
pub fn args_at_end(a: u8) -> u8 {
    a
}

#[instrument(level = "debug", skip(a, a))] //~ ERROR@39: tried to skip the same field twice
pub fn skipped_twice(a: u8) -> u8 {
    a
}

#[instrument(skip(missing))] //~ ERROR@19: attempting to skip non-existent parameter
pub fn skip_missing(a: u8) -> u8 {
    a
}

// The `const fn` error is the only diagnostic: the invocation ends with a
// semicolon, as a macro call in item position must.
#[instrument] //~ ERROR@1: the `#[instrument]` attribute may not be used with `const fn`s
pub const fn constant() -> u8 {
    1
}

#[instrument]
pub struct NotAFunction; //~ ERROR@5: expected `fn`
