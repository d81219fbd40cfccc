// A body that does not parse goes the speculative way: the function is
// instrumented around its raw tokens, and rustc reports the syntax error at
// its own place, and nothing else.
use ferrow_instrument::instrument;

#[instrument]
pub fn broken(a: u8) -> u8 {
    let b = a +; //~ ERROR@16: expected expression, found `;`
    b
}

#[instrument(err)]
pub fn broken_result(a: u8) -> Result<u8, String> {
    let = a; //~ ERROR@9: expected pattern, found `=`
    Ok(a)
}
