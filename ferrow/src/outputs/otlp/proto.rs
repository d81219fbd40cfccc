//! The protobuf encoding of export requests, and the decoding of the
//! collector's protobuf answers.

use super::model::{LogData, Resource, SpanData};
pub(crate) use super::response::{DecodeError, PartialSuccess};

/// Appends an `ExportTraceServiceRequest` carrying `spans` to `out`: one
/// `ResourceSpans` for `resource`, with one `ScopeSpans` for this crate.
pub(crate) fn encode_traces(resource: &Resource, spans: &[SpanData], out: &mut Vec<u8>) {
    let _ = (resource, spans, out);
}

/// Appends an `ExportLogsServiceRequest` carrying `logs` to `out`: one
/// `ResourceLogs` for `resource`, with one `ScopeLogs` for this crate.
pub(crate) fn encode_logs(resource: &Resource, logs: &[LogData], out: &mut Vec<u8>) {
    let _ = (resource, logs, out);
}

/// Reads an `ExportTraceServiceResponse` or `ExportLogsServiceResponse`.
pub(crate) fn decode_partial_success(body: &[u8]) -> Result<Option<PartialSuccess>, DecodeError> {
    let _ = body;
    Ok(None)
}
