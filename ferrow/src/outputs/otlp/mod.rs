//! The OpenTelemetry exporter (OTLP over HTTP): spans to `/v1/traces`,
//! events outside any span to `/v1/logs`, batched on a background thread.
// The pieces are wired together by the collector, which comes last.
#![allow(dead_code)]

mod config;
mod endpoint;
mod export;
mod http;
mod json;
mod model;
mod proto;
mod response;
