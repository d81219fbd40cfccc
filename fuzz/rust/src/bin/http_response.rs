//! HTTP responses, as an OTLP collector (or anything listening where one
//! should be) sends them to the exporter: any bytes must be read, whole or
//! in pieces, to the same answer or the same error, and never panic.
//!
//! Input: the first byte picks the size of the pieces (1 to 255 bytes);
//! the response is what follows it.
#![no_main]

/// # Safety
///
/// `data` points to `size` readable bytes, as libFuzzer passes them.
#[no_mangle]
pub unsafe extern "C" fn LLVMFuzzerTestOneInput(data: *const u8, size: usize) -> i32 {
    ferrow::__otlp_fuzz::http_response(ferrow_fuzz::input(data, size));
    0
}
