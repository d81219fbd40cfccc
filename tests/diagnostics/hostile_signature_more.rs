// More syntax errors in signatures (see hostile_signature.rs).
use ferrow_instrument::instrument;

#[instrument]
pub fn double_comma(a: u8,, b: u8) {} //~ ERROR@27: expected parameter name, found `,`

#[instrument]
pub fn missing_return_type() -> { //~ ERROR@33: expected type, found `{`
    1
}
