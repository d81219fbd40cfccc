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
//! This crate is a thin bridge: it hands the attribute's tokens and the
//! item's tokens to the C++ core (`core/`, compiled and linked in by
//! `build.rs`) through the wire format of `core/include/ferrow_core.h`, and
//! rebuilds the core's answer as a `TokenStream`. Trees the core passes
//! through unchanged come back as clones of the original `TokenTree`s, with
//! their spans and hygiene. Building it needs a C++20 compiler (`$CXX`,
//! default `c++`); no Rust parsing or quoting crate is involved.
//!
//! Test hook: with `FERROW_INSTRUMENT_NO_REFS=1` in the compiler's
//! environment the core sends no references, so every output token is
//! rebuilt from its text and span handle.

extern crate proc_macro;

mod wire;

use std::panic::{self, AssertUnwindSafe};

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

mod ffi {
    extern "C" {
        pub fn ferrow_expand(
            input: *const u8,
            len: usize,
            out: *mut *mut u8,
            out_len: *mut usize,
        ) -> i32;
        pub fn ferrow_free(buffer: *mut u8, len: usize);
    }
    pub const FERROW_OK: i32 = 0;
    pub const FERROW_NEED_FULL_INPUT: i32 = 2;
}

#[doc = include_str!("instrument.md")]
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    match expand(args, item.clone()) {
        Ok(tokens) => tokens,
        Err(message) => internal_error(&message, item),
    }
}

/// A buffer owned by the core, released when dropped.
struct CoreBuffer {
    ptr: *mut u8,
    len: usize,
}

impl CoreBuffer {
    fn bytes(&self) -> &[u8] {
        if self.ptr.is_null() {
            &[]
        } else {
            // SAFETY: the core handed us `len` initialised bytes at `ptr`,
            // which stay valid until ferrow_free.
            unsafe { std::slice::from_raw_parts(self.ptr, self.len) }
        }
    }
}

impl Drop for CoreBuffer {
    fn drop(&mut self) {
        // SAFETY: `ptr` came from ferrow_expand and is released only here.
        unsafe { ffi::ferrow_free(self.ptr, self.len) }
    }
}

fn expand(args: TokenStream, item: TokenStream) -> Result<TokenStream, String> {
    let no_refs = std::env::var_os("FERROW_INSTRUMENT_NO_REFS").map_or(false, |v| v == "1");
    let flags = if no_refs { wire::NO_REFS } else { 0 };
    // Most expansions never look inside the groups of the body, and walking
    // them through the compiler's token API costs more than anything else
    // here: the body goes one level deep first, and whole only if the core
    // asks for it (a `const fn`, an async-wrapper body, inner attributes).
    let mut input = wire::encode_input(args.clone(), item.clone(), flags, true)?;
    let mut out = CoreBuffer {
        ptr: std::ptr::null_mut(),
        len: 0,
    };
    let mut status = call_core(&input, &mut out);
    if status == ffi::FERROW_NEED_FULL_INPUT {
        input = wire::encode_input(args, item, flags, false)?;
        status = call_core(&input, &mut out);
    }
    if status != ffi::FERROW_OK {
        let message = String::from_utf8_lossy(out.bytes()).into_owned();
        return Err(if message.is_empty() {
            "the core failed without a message".to_string()
        } else {
            message
        });
    }
    // Rebuilding calls into the compiler, which panics on a token it
    // rejects; that is reported like any other malformed output.
    match panic::catch_unwind(AssertUnwindSafe(|| {
        wire::decode_output(out.bytes(), &input.spans, &input.trees)
    })) {
        Ok(Ok(tokens)) => Ok(tokens),
        Ok(Err(message)) => Err(format!("malformed output buffer: {}", message)),
        Err(payload) => {
            let detail = payload
                .downcast_ref::<&str>()
                .map(|s| s.to_string())
                .or_else(|| payload.downcast_ref::<String>().cloned())
                .unwrap_or_default();
            Err(format!("the expansion could not be rebuilt: {}", detail))
        }
    }
}

/// Runs one expansion; `out` receives the core's buffer (replacing and
/// releasing any earlier one).
fn call_core(input: &wire::Input, out: &mut CoreBuffer) -> i32 {
    *out = CoreBuffer {
        ptr: std::ptr::null_mut(),
        len: 0,
    };
    // SAFETY: `input.buffer` is valid for its length; `out` receives a
    // buffer that CoreBuffer releases.
    unsafe {
        ffi::ferrow_expand(
            input.buffer.as_ptr(),
            input.buffer.len(),
            &mut out.ptr,
            &mut out.len,
        )
    }
}

/// `::core::compile_error! { "internal error in #[instrument]: ..." }` at
/// the call site, followed by the item as it was written, so that the one
/// error is all the user sees.
fn internal_error(message: &str, item: TokenStream) -> TokenStream {
    let span = Span::call_site();
    let punct = |c: char, spacing: Spacing| {
        let mut p = Punct::new(c, spacing);
        p.set_span(span);
        TokenTree::Punct(p)
    };
    let mut text = Literal::string(&format!("internal error in #[instrument]: {}", message));
    text.set_span(span);
    let mut body = Group::new(
        Delimiter::Brace,
        TokenStream::from(TokenTree::Literal(text)),
    );
    body.set_span(span);
    let mut tokens: TokenStream = vec![
        punct(':', Spacing::Joint),
        punct(':', Spacing::Alone),
        TokenTree::Ident(Ident::new("core", span)),
        punct(':', Spacing::Joint),
        punct(':', Spacing::Alone),
        TokenTree::Ident(Ident::new("compile_error", span)),
        punct('!', Spacing::Alone),
        TokenTree::Group(body),
    ]
    .into_iter()
    .collect();
    tokens.extend(item);
    tokens
}
