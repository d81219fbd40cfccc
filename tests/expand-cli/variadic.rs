// A C-variadic definition keeps its `...` through the expansion.
#![feature(c_variadic)]
#![allow(dead_code)]

use ferrow_instrument::instrument;

#[instrument]
pub unsafe extern "C" fn sum(count: u32, mut args: ...) -> u32 {
    let mut total = 0;
    for _ in 0..count {
        total += unsafe { args.next_arg::<u32>() };
    }
    total
}
