// Syntax errors in the signature: rustc's own parse of the item reports
// each at the user's token, once. rustc stops reporting after a few such
// errors in one file, so hostile_signature_more.rs holds the rest.
use ferrow_instrument::instrument;

#[instrument]
pub fn missing_param_type(a: ) -> u8 { //~ ERROR@30: expected type, found `)`
    1
}

#[instrument]
pub fn missing_colon(a u8) -> u8 { //~ ERROR@24: expected one of `:`, `@`, or `|`, found `u8`
    1
}

#[instrument]
pub fn bad_generic_default<T = >(t: T) {} //~ ERROR@32: expected type, found `>`
