// Items that are no function: an error at the item's tokens, and the item
// itself is not reported a second time.
use ferrow_instrument::instrument;

#[instrument]
pub struct Plain; //~ ERROR@5: expected `fn`

#[instrument]
pub enum Choice { //~ ERROR@5: expected `fn`
    A,
}

#[instrument]
impl Plain {} //~ ERROR@1: expected `fn`

#[instrument]
use std::fmt; //~ ERROR@1: expected `fn`

#[instrument]
mod inner {} //~ ERROR@1: expected `fn`

#[allow(unused_macros)]
macro_rules! nothing {
    () => {};
}

#[instrument]
nothing!(); //~ ERROR@1: expected `fn`

#[instrument]
pub trait Tr {} //~ ERROR@5: expected `fn`

#[instrument]
pub static S: u8 = 1; //~ ERROR@5: expected `fn`

#[instrument]
pub const C: u8 = 1; //~ ERROR@11: expected `fn`

#[instrument]
pub type Alias = u8; //~ ERROR@5: expected `fn`

#[instrument]
extern "C" {} //~ ERROR@12: expected `fn`

#[instrument]
pub union U { //~ ERROR@5: expected `fn`
    a: u8,
}

// A function without a body: one error at its `;`, and the declaration
// stays in the trait.
pub trait WithMethod {
    #[instrument]
    fn no_body(&self); //~ ERROR@22: the `#[instrument]` attribute needs a function with a body
}
