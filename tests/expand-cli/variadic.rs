// A C-variadic definition keeps its `...` through the expansion.
#![feature(c_variadic)]
#![allow(dead_code)]

use ferrow_instrument::instrument;

#[instrument]
pub unsafe extern "C" fn sum(count: u32, mut args: ...) -> u32 {
    // The arguments are not read: the unstable `VaList`'s method for that
    // is named differently on nightly and on stable.
    let _list = &mut args;
    count
}
