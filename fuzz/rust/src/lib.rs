//! What the fuzz targets share: turning libFuzzer's buffer into a slice.
//!
//! Each target is a binary without `main` (`#![no_main]`) that exports
//! `LLVMFuzzerTestOneInput`; libFuzzer's archive, linked in by `run`,
//! supplies `main` and calls it once per input.

/// The input libFuzzer passes as a pointer and a length.
///
/// # Safety
///
/// `data` must point to `size` readable bytes that stay valid for `'a`
/// (libFuzzer's guarantee for the duration of one call), unless `size`
/// is 0.
pub unsafe fn input<'a>(data: *const u8, size: usize) -> &'a [u8] {
    if size == 0 || data.is_null() {
        // from_raw_parts wants a non-null pointer even for no bytes.
        &[]
    } else {
        std::slice::from_raw_parts(data, size)
    }
}
