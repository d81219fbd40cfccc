//! The OpenTelemetry exporter (OTLP over HTTP): spans to `/v1/traces`,
//! events outside any span to `/v1/logs`, batched on a background thread.
// The pieces are wired together by the collector, which comes last.
#![allow(dead_code)]

mod backoff;
mod config;
mod endpoint;
mod export;
mod http;
mod http_response;
mod json;
mod model;
mod proto;
mod queue;
mod report;
mod response;
// The tests' reader of export requests, shared with the integration tests.
#[cfg(test)]
#[path = "../../../tests/support/otlp_decode.rs"]
mod test_decode;
// The exporter against a scriptable collector on 127.0.0.1.
#[cfg(test)]
#[path = "../../../tests/support/otlp_server.rs"]
mod test_server;
#[cfg(test)]
mod transport_tests;

/// The readers of outside input, for fuzz targets (hidden; the crate root
/// is to re-export it).
#[doc(hidden)]
pub mod fuzz;
