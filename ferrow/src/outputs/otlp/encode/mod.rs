//! Encoding export requests (protobuf, JSON) and decoding the receiver's answers.

pub(crate) mod json;
pub(crate) mod proto;
pub(crate) mod response;
