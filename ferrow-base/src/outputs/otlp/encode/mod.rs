//! Encoding export requests (protobuf, JSON, gzip when asked) and decoding the receiver's answers.

pub(crate) mod gzip;
pub(crate) mod json;
pub(crate) mod proto;
pub(crate) mod response;
