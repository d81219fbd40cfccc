//! Request bodies compressed with gzip (`OTEL_EXPORTER_OTLP_COMPRESSION`),
//! on the exporter's thread only. The compressor is flate2's pure-Rust
//! backend (feature `gzip`); without the feature the setting is reported
//! and bodies go uncompressed.

/// How request bodies are compressed.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum Compression {
    /// As encoded.
    None,
    /// gzip, sent with `Content-Encoding: gzip`.
    #[cfg(feature = "gzip")]
    Gzip,
}

impl Compression {
    /// The `Content-Encoding` header's value, if any.
    pub(crate) fn content_encoding(self) -> Option<&'static str> {
        match self {
            Compression::None => None,
            #[cfg(feature = "gzip")]
            Compression::Gzip => Some("gzip"),
        }
    }
}

/// The bytes to send for `body`: itself, or its compressed form, made in
/// `out` (a buffer kept from one batch to the next).
pub(crate) fn compress<'a>(
    compression: Compression,
    body: &'a [u8],
    _out: &'a mut Vec<u8>,
) -> &'a [u8] {
    match compression {
        Compression::None => body,
        #[cfg(feature = "gzip")]
        Compression::Gzip => {
            gzip(body, _out);
            _out
        }
    }
}

/// Compresses `body` into `out` (cleared first), as one gzip member.
///
/// Level 1 (the fastest): OTLP bodies repeat their keys and ids enough
/// that it already takes most of what a higher level would, at a fraction
/// of the time on the exporter's thread.
#[cfg(feature = "gzip")]
pub(crate) fn gzip(body: &[u8], out: &mut Vec<u8>) {
    use std::io::Write;
    out.clear();
    let mut encoder = flate2::write::GzEncoder::new(out, flate2::Compression::fast());
    // Writing into a Vec cannot fail.
    let _ = encoder.write_all(body);
    let _ = encoder.finish();
}

#[cfg(all(test, feature = "gzip"))]
mod tests {
    use super::*;
    use std::io::Read;

    #[test]
    fn gzip_gives_back_the_body_and_reuses_the_buffer() {
        let body: Vec<u8> = (0..10_000u32)
            .flat_map(|n| (n % 251).to_le_bytes())
            .collect();
        let mut out = b"left over".to_vec();
        for input in [&body[..], b""] {
            gzip(input, &mut out);
            assert_eq!(&out[..2], [0x1f, 0x8b], "the gzip magic");
            let mut back = Vec::new();
            flate2::read::GzDecoder::new(&out[..])
                .read_to_end(&mut back)
                .unwrap();
            assert_eq!(back, input);
        }
    }
}
