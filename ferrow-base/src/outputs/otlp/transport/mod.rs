//! Sending: collector URLs, the connection (plain or TLS), the HTTP/1.1
//! client and its response reader, name lookups with a deadline, the wait
//! between tries.

pub(crate) mod backoff;
pub(crate) mod connection;
pub(crate) mod endpoint;
pub(crate) mod http;
pub(crate) mod http_response;
pub(crate) mod resolve;
#[cfg(feature = "tls")]
pub(crate) mod tls;
