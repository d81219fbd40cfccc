//! The exporter's thread: batches, sends, retries, and what it tells the user.

pub(crate) mod exporter;
pub(crate) mod redact;
pub(crate) mod report;
