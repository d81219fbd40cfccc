//! What the outputs share: the line writer, time and thread identity, JSON
//! text, and the table of open spans.

pub(crate) mod clock;
pub(crate) mod json_text;
pub(crate) mod spans;
pub(crate) mod writer;
