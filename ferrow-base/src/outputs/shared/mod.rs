//! What the outputs share: the line writer, time and thread identity, JSON
//! text, the table of open spans, and per-thread state.

pub(crate) mod clock;
pub(crate) mod json_text;
pub(crate) mod spans;
#[cfg(any(feature = "chrome", feature = "svg"))]
pub(crate) mod threads;
pub(crate) mod writer;
