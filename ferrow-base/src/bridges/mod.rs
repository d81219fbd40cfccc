//! The bridges to other facades, built on the core's public interface.
pub(crate) mod log;
