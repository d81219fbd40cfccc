//! `#[instrument]`: the attribute that puts a function's calls into spans of
//! the [`ferrow`](../ferrow/index.html) instrumentation framework.
//!
//! ```
//! use ferrow_instrument::instrument;
//!
//! #[instrument(skip(password), ret)]
//! fn login(user: &str, password: &str) -> bool {
//!     password.len() > 8
//! }
//!
//! let lines = ferrow::testing::capture(|| login("ann", "correct horse"));
//! assert_eq!(lines[0], "new 1 INFO login target=rust_out parent=root user=ann");
//! assert_eq!(lines[2], "event INFO target=rust_out parent=1 return=true");
//! ```
//!
//! Everything about the attribute, its arguments, what it records, its
//! errors and its limits is in the documentation of [`instrument`]. The
//! code it generates names the `ferrow` crate, so a crate that uses it
//! depends on both `ferrow-instrument` and `ferrow`.
//!
//! # How it is built
//!
//! The attribute's logic is a C++ core (`core/`, compiled and linked in by
//! `build.rs`). This crate links it and hands each expansion to
//! `ferrow-instrument-bridge`, which sends the attribute's and the item's
//! tokens to the core and rebuilds its answer as a `TokenStream`; trees the
//! core passes through unchanged come back as clones of the original
//! `TokenTree`s, with their spans and hygiene. Building it needs a C++20
//! compiler (`$CXX`, default `c++`); no Rust parsing or quoting crate is
//! involved.
//!
//! Test hook: with `FERROW_INSTRUMENT_NO_REFS=1` in the compiler's
//! environment the core sends no references, so every output token is
//! rebuilt from its text and span handle.

extern crate proc_macro;

use proc_macro::TokenStream;

extern "C" {
    fn ferrow_expand(input: *const u8, len: usize, out: *mut *mut u8, out_len: *mut usize) -> i32;
    fn ferrow_free(buffer: *mut u8, len: usize);
}

// Named here, in the crate whose build links the core, so that the linker
// meets the references before the core's archive.
static CORE: ferrow_instrument_bridge::Core = ferrow_instrument_bridge::Core {
    expand: ferrow_expand,
    free: ferrow_free,
};

#[doc = include_str!("instrument.md")]
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    ferrow_instrument_bridge::instrument(&CORE, args, item)
}
