//! The code of the `ferrow` instrumentation framework: depend on `ferrow`,
//! which re-exports all of it (a crate of its own only to build earlier).
#![warn(missing_docs)]
// Every unsafe operation in its own `unsafe` block, with its reason, even
// inside an `unsafe fn`.
#![deny(unsafe_op_in_unsafe_fn)]

mod bridges;
mod core;
pub mod filter;
mod outputs;
mod setup;

pub use crate::core::{collect, field};
#[cfg(feature = "chrome")]
pub use crate::outputs::chrome;
#[cfg(feature = "otlp")]
pub use crate::outputs::otlp;
#[cfg(feature = "otlp")]
#[doc(hidden)]
pub use crate::outputs::otlp::fuzz as __otlp_fuzz;
#[cfg(feature = "svg")]
pub use crate::outputs::svg;
pub use crate::outputs::{fmt, json, testing};

pub use crate::core::collect::Collector;
pub use crate::core::error::InitError;
pub use crate::core::identity::{ParseTraceContextError, SpanId, TraceContext, TraceId};
pub use crate::core::instrument::{Instrument, Instrumented};
pub use crate::core::level::{Level, ParseLevelError};
pub use crate::core::span::{AsParent, Entered, Id, IntoId, Span};
pub use crate::setup::{init, try_init, Builder, Format, Guard, ParseFormatError};

/// Support for the macros; not part of the public interface.
#[doc(hidden)]
pub mod __private {
    pub use crate::core::callsite::{Callsite, Parent};
    use crate::Level;

    /// `level_enabled!`: whether this thread's collector may want `level`.
    #[inline(always)]
    pub fn enabled(level: Level) -> bool {
        crate::core::callsite::level_wanted_here(level)
    }

    /// `if_log_enabled!`: whether the `log` bridge may take `level`.
    #[inline(always)]
    pub fn log_enabled(level: Level) -> bool {
        crate::core::fallback::level_enabled(level)
    }
}
