//! The core: levels, field values, trace identity, the collector
//! interface, the dispatch to the installed collectors, the call-site
//! cache and the span handles. Everything else in the crate (the outputs,
//! the bridges, the setup) is built on this layer's public interface and
//! its crate-internal hooks; nothing here names them.
//!
//! | file | what it holds |
//! |---|---|
//! | `level`, `field` | levels; what a field value is and how it is read |
//! | `identity` | trace ids, span ids, W3C trace context, the id generator |
//! | `fork` | noticing that the process is a forked child |
//! | `collect` | the `Collector` trait and what it is told |
//! | `sampler` | a collector's head sampler: whether a new trace is sampled |
//! | `time` | the one clock reading of a span's start, its close, an event |
//! | `dispatch` | the installed sets of collectors: process-wide, per thread |
//! | `callsite` | each `span!`/`event!`'s cache of who wants it |
//! | `span`, `handle`, `stack` | spans as users hold them, their shared state, the entered spans of a thread |
//! | `event`, `instrument` | recording events; spans attached to futures |
//! | `fallback` | where spans and events nobody wants go: the `log` facade |
//! | `error`, `macros` | the setup error; `span!`, `event!` and their shorthands |

pub(crate) mod callsite;
pub mod collect;
pub(crate) mod dispatch;
pub(crate) mod error;
pub(crate) mod event;
pub(crate) mod fallback;
pub mod field;
pub(crate) mod fork;
pub(crate) mod handle;
pub(crate) mod identity;
pub(crate) mod instrument;
pub(crate) mod level;
pub(crate) mod macros;
pub(crate) mod sampler;
pub(crate) mod span;
pub(crate) mod stack;
pub(crate) mod time;

/// Reports a problem on standard error, as every part of ferrow does: one
/// line starting with `ferrow: `, never a panic.
pub(crate) fn report(what: &str) {
    use std::io::Write as _;
    let _ = writeln!(std::io::stderr(), "ferrow: {}", what);
}
