// Bodies written on one line: a single expression between the braces. The
// expansion makes the body the value of an enclosing block, which must not
// make rustc's unused_braces lint (or any other) fire. No expectations:
// this compiles without warnings.
use ferrow_instrument::instrument;

#[instrument]
pub fn plain(x: u32) -> u32 { x + 1 }

#[instrument(ret)]
pub fn with_ret(x: u32) -> u32 { x + 1 }

#[instrument(err)]
pub fn with_err(x: u32) -> Result<u32, String> { Ok(x) }

#[instrument]
pub async fn in_async(x: u32) -> u32 { x + 1 }

pub struct S;

impl S {
    #[instrument(skip(self))]
    pub fn method(&self, x: u32) -> u32 { x * 2 }
}
