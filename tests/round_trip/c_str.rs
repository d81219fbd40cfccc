//! C string literals, which only newer compilers lex.

use std::ffi::CStr;

use ferrow_instrument::instrument;

#[instrument]
fn c_strings() -> (&'static CStr, &'static CStr) {
    (c"plain\x01", cr#"raw "c""#)
}

#[test]
fn c_string_literals_survive_the_round_trip() {
    let (a, b) = c_strings();
    assert_eq!(a.to_bytes(), b"plain\x01");
    assert_eq!(b.to_bytes(), b"raw \"c\"");
}
