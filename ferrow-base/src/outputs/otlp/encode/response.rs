//! What a collector's answer to an export can say, whichever encoding it
//! came in: a partial success, or a body that could not be read.

use std::fmt;

/// `ExportTraceServicePartialSuccess` / `ExportLogsServicePartialSuccess`:
/// the collector accepted the request but dropped some of its records.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct PartialSuccess {
    /// `rejected_spans` or `rejected_log_records`.
    pub(crate) rejected: i64,
    /// `error_message`: why, in the collector's words; may be empty.
    pub(crate) message: String,
}

/// A response body that is not a well-formed export response.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct DecodeError {
    /// What was wrong.
    pub(crate) reason: &'static str,
    /// The byte offset in the body where it was found.
    pub(crate) offset: usize,
}

impl DecodeError {
    pub(crate) fn new(reason: &'static str, offset: usize) -> DecodeError {
        DecodeError { reason, offset }
    }
}

impl fmt::Display for DecodeError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{} at byte {}", self.reason, self.offset)
    }
}

impl std::error::Error for DecodeError {}
