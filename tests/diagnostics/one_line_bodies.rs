//! Bodies written on one line: a single expression between the braces, in
//! every form of instrumented body. The expansion makes the body the value
//! of an enclosing block, which must not make rustc's unused_braces lint
//! (or any other) fire, not even where the crate denies missing docs (the
//! lint attribute that keeps the body quiet names that lint). No
//! expectations: this compiles without warnings.
#![deny(missing_docs)]

use std::future::Future;
use std::pin::Pin;

use ferrow_instrument::instrument;

/// A boxed future, as async-wrapper macros return it.
pub type BoxFuture<'a, T> = Pin<Box<dyn Future<Output = T> + Send + 'a>>;

/// Plain.
#[instrument]
pub fn plain(x: u32) -> u32 { x + 1 }

/// Unit.
#[instrument]
pub fn unit(x: String) { drop(x) }

/// With `ret`.
#[instrument(ret)]
pub fn with_ret(x: u32) -> u32 { x + 1 }

/// With `err`.
#[instrument(err)]
pub fn with_err(x: u32) -> Result<u32, String> { Ok(x) }

/// With `err` and `ret`.
#[instrument(err, ret)]
pub fn with_err_ret(x: u32) -> Result<u32, String> { Ok(x) }

/// Async.
#[instrument]
pub async fn in_async(x: u32) -> u32 { x + 1 }

/// Async with `ret`.
#[instrument(ret)]
pub async fn async_ret(x: u32) -> u32 { x + 1 }

/// Async with `err`.
#[instrument(err)]
pub async fn async_err(x: u32) -> Result<u32, String> { Ok(x) }

/// Async with `err` and `ret`.
#[instrument(err, ret)]
pub async fn async_err_ret(x: u32) -> Result<u32, String> { Ok(x) }

/// An async-wrapper shape: a boxed `async move` block.
#[instrument]
pub fn boxed(x: u32) -> BoxFuture<'static, u32> { Box::pin(async move { x + 1 }) }

/// An async-wrapper shape: a bare `async move` block.
#[instrument(ret)]
pub fn bare(x: u32) -> impl Future<Output = u32> { async move { x + 1 } }

/// An async-wrapper shape: a nested `async fn` whose future is boxed.
#[instrument(err)]
pub fn nested(x: u32) -> BoxFuture<'static, Result<u32, String>> {
    async fn run(x: u32) -> Result<u32, String> { Ok(x) }
    Box::pin(run(x))
}

/// A type with methods.
pub struct S;

impl S {
    /// A method.
    #[instrument(skip(self))]
    pub fn method(&self, x: u32) -> u32 { x * 2 }

    /// An async method with `ret`.
    #[instrument(skip(self), ret)]
    pub async fn async_method(&self, x: u32) -> u32 { x * 2 }
}
