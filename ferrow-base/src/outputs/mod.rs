//! The outputs: each a collector on the core's public interface.

#[cfg(feature = "chrome")]
pub mod chrome;
pub mod fmt;
pub mod json;
#[cfg(feature = "otlp")]
pub mod otlp;
pub(crate) mod shared;
#[cfg(feature = "svg")]
pub mod svg;
pub mod testing;
