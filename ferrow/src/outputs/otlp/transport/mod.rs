//! Sending: collector URLs, the HTTP/1.1 client and its response reader, the wait between tries.

pub(crate) mod backoff;
pub(crate) mod endpoint;
pub(crate) mod http;
pub(crate) mod http_response;
