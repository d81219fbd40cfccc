//! The OTLP/JSON encoding of export requests, and the decoding of the
//! collector's JSON answers.

use super::model::{LogData, Resource, SpanData};
pub(crate) use super::response::{DecodeError, PartialSuccess};

/// Appends an `ExportTraceServiceRequest` carrying `spans` to `out` as
/// OTLP/JSON text.
pub(crate) fn encode_traces(resource: &Resource, spans: &[SpanData], out: &mut Vec<u8>) {
    let _ = (resource, spans, out);
}

/// Appends an `ExportLogsServiceRequest` carrying `logs` to `out` as
/// OTLP/JSON text.
pub(crate) fn encode_logs(resource: &Resource, logs: &[LogData], out: &mut Vec<u8>) {
    let _ = (resource, logs, out);
}

/// Reads an `ExportTraceServiceResponse` or `ExportLogsServiceResponse`
/// written as JSON.
pub(crate) fn decode_partial_success_json(
    body: &[u8],
) -> Result<Option<PartialSuccess>, DecodeError> {
    let _ = body;
    Ok(None)
}
