// The user's own warnings inside instrumented bodies are reported as they
// are without the attribute: the lint attribute that keeps a one-line body
// quiet must not reach into the body. Redundant braces, an unused variable
// and an unused `mut`, in every form of body.
use ferrow_instrument::instrument;

fn take(x: u32) -> u32 {
    x
}

#[instrument]
pub fn plain(x: u32) -> u32 {
    let y = 1; //~ WARNING@9: unused variable: `y`
    let mut z = x; //~ WARNING@9: variable does not need to be mutable
    take({ 5 }) + z //~ WARNING@10: unnecessary braces around function argument
}

#[instrument]
pub fn one_line(x: u32) -> u32 { take({ 5 }) + x } //~ WARNING@39: unnecessary braces around function argument

#[instrument(ret)]
pub fn with_ret(x: u32) -> u32 {
    let y = 1; //~ WARNING@9: unused variable: `y`
    let mut z = x; //~ WARNING@9: variable does not need to be mutable
    take({ 5 }) + z //~ WARNING@10: unnecessary braces around function argument
}

#[instrument(err, ret)]
pub fn with_err_ret(x: u32) -> Result<u32, String> {
    let y = 1; //~ WARNING@9: unused variable: `y`
    let mut z = x; //~ WARNING@9: variable does not need to be mutable
    Ok(take({ 5 }) + z) //~ WARNING@13: unnecessary braces around function argument
}

#[instrument(err)]
pub async fn in_async(x: u32) -> Result<u32, String> {
    let y = 1; //~ WARNING@9: unused variable: `y`
    let mut z = x; //~ WARNING@9: variable does not need to be mutable
    Ok(take({ 5 }) + z) //~ WARNING@13: unnecessary braces around function argument
}

#[instrument]
pub async fn async_one_line(x: u32) -> u32 { take({ 5 }) + x } //~ WARNING@51: unnecessary braces around function argument
