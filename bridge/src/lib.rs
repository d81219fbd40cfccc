//! The Rust half of [`ferrow-instrument`](https://docs.rs/ferrow-instrument):
//! it hands the attribute's and the item's tokens to the C++ core through
//! the wire format of `core/include/ferrow_core.h`, and rebuilds the
//! core's answer as a `TokenStream`. Trees the core passes through
//! unchanged come back as clones of the original `TokenTree`s, with their
//! spans and hygiene.
//!
//! Not a crate to depend on: its interface is what the proc-macro crate
//! needs, and may change with any release of it. It is a crate of its own
//! only so that cargo can compile it while the C++ core compiles.
//!
//! The core's two functions come from the proc-macro crate, which links
//! the core in: this crate calls them through [`Core`], and so builds
//! without it.

extern crate proc_macro;

mod wire;

use std::panic::{self, AssertUnwindSafe};

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

/// `ferrow_expand`: the core's entry, as `core/include/ferrow_core.h`
/// declares it.
pub type ExpandFn = unsafe extern "C" fn(
    input: *const u8,
    len: usize,
    out: *mut *mut u8,
    out_len: *mut usize,
) -> i32;

/// `ferrow_free`: releases a buffer `ferrow_expand` handed out.
pub type FreeFn = unsafe extern "C" fn(buffer: *mut u8, len: usize);

/// The C++ core's entry points, as the crate that links it names them.
pub struct Core {
    /// `ferrow_expand`.
    pub expand: ExpandFn,
    /// `ferrow_free`.
    pub free: FreeFn,
}

const FERROW_OK: i32 = 0;
const FERROW_NEED_FULL_INPUT: i32 = 2;

/// Expands `#[instrument(args)] item` with `core`; an internal failure
/// becomes one `compile_error!` followed by the item as written.
pub fn instrument(core: &Core, args: TokenStream, item: TokenStream) -> TokenStream {
    match expand(core, args, item.clone()) {
        Ok(tokens) => tokens,
        Err(message) => internal_error(&message, item),
    }
}

/// A buffer owned by the core, released when dropped.
struct CoreBuffer {
    ptr: *mut u8,
    len: usize,
    /// The core's `ferrow_free`.
    free: FreeFn,
}

impl CoreBuffer {
    fn empty(core: &Core) -> Self {
        CoreBuffer {
            ptr: std::ptr::null_mut(),
            len: 0,
            free: core.free,
        }
    }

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
        unsafe { (self.free)(self.ptr, self.len) }
    }
}

fn expand(core: &Core, args: TokenStream, item: TokenStream) -> Result<TokenStream, String> {
    let no_refs = std::env::var_os("FERROW_INSTRUMENT_NO_REFS").map_or(false, |v| v == "1");
    let flags = if no_refs { wire::NO_REFS } else { 0 };
    // Most expansions never look inside the groups of the body, and walking
    // them through the compiler's token API costs more than anything else
    // here: the body goes one level deep first, and whole only if the core
    // asks for it (a `const fn`, an async-wrapper body, inner attributes).
    let mut input = wire::encode_input(args.clone(), item.clone(), flags, true)?;
    let mut out = CoreBuffer::empty(core);
    let mut status = call_core(core, &input, &mut out);
    if status == FERROW_NEED_FULL_INPUT {
        input = wire::encode_input(args, item, flags, false)?;
        status = call_core(core, &input, &mut out);
    }
    if status != FERROW_OK {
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
fn call_core(core: &Core, input: &wire::Input, out: &mut CoreBuffer) -> i32 {
    *out = CoreBuffer::empty(core);
    // SAFETY: `input.buffer` is valid for its length; `out` receives a
    // buffer that CoreBuffer releases.
    unsafe {
        (core.expand)(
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
