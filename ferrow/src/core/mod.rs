//! The core: levels, field values, trace identity, the collector
//! interface, the dispatch to the installed collectors, the call-site
//! cache and the span handles. Everything else in the crate (the outputs,
//! the bridges, the setup) is built on this layer's public interface and
//! its crate-internal hooks; nothing here names them.

pub(crate) mod callsite;
pub mod collect;
pub(crate) mod dispatch;
pub(crate) mod fallback;
pub mod field;
pub(crate) mod identity;
pub(crate) mod level;
pub(crate) mod macros;
pub(crate) mod span;
