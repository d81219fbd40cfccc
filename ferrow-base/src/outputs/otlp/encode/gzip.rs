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

/// Compresses request bodies as their target asks, keeping its buffer and
/// its compressor's state (some 300 KiB of tables) from one batch to the
/// next, so that a batch costs no large allocation.
#[derive(Default)]
pub(crate) struct Compressor {
    #[cfg(feature = "gzip")]
    out: Vec<u8>,
    #[cfg(feature = "gzip")]
    deflate: Option<flate2::Compress>,
}

impl Compressor {
    /// The bytes to send for `body`: itself, or its compressed form.
    pub(crate) fn compress<'a>(&'a mut self, compression: Compression, body: &'a [u8]) -> &'a [u8] {
        match compression {
            Compression::None => body,
            #[cfg(feature = "gzip")]
            Compression::Gzip => {
                let deflate = self.deflate.get_or_insert_with(|| {
                    // Level 1 (the fastest): OTLP bodies repeat their keys
                    // and ids enough that it already takes most of what a
                    // higher level would, at a fraction of the time.
                    flate2::Compress::new(flate2::Compression::fast(), false)
                });
                gzip(deflate, body, &mut self.out);
                &self.out
            }
        }
    }
}

/// `body` into `out` (cleared first) as one gzip member (RFC 1952): the
/// header, the raw deflate stream, the CRC-32 and length of the input.
#[cfg(feature = "gzip")]
fn gzip(deflate: &mut flate2::Compress, body: &[u8], out: &mut Vec<u8>) {
    // No name, no time, unknown system.
    const HEADER: [u8; 10] = [0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff];
    out.clear();
    out.extend_from_slice(&HEADER);
    deflate.reset();
    loop {
        let taken = deflate.total_in() as usize;
        out.reserve((body.len() - taken) / 2 + 64);
        match deflate.compress_vec(&body[taken..], out, flate2::FlushCompress::Finish) {
            Ok(flate2::Status::StreamEnd) => break,
            Ok(_) => {}
            // Deflating from memory into memory has no way to fail; were
            // it to, the body goes out in stored (uncompressed) blocks,
            // still a valid member.
            Err(_) => {
                out.truncate(HEADER.len());
                stored_blocks(body, out);
                break;
            }
        }
    }
    let mut crc = flate2::Crc::new();
    crc.update(body);
    out.extend_from_slice(&crc.sum().to_le_bytes());
    out.extend_from_slice(&(body.len() as u32).to_le_bytes());
}

/// `body` as deflate's stored blocks (RFC 1951, 3.2.4), the last marked.
#[cfg(feature = "gzip")]
fn stored_blocks(body: &[u8], out: &mut Vec<u8>) {
    let mut chunks = body.chunks(0xffff).peekable();
    if chunks.peek().is_none() {
        out.extend_from_slice(&[1, 0, 0, 0xff, 0xff]);
    }
    while let Some(chunk) = chunks.next() {
        out.push(u8::from(chunks.peek().is_none()));
        let length = chunk.len() as u16;
        out.extend_from_slice(&length.to_le_bytes());
        out.extend_from_slice(&(!length).to_le_bytes());
        out.extend_from_slice(chunk);
    }
}

#[cfg(all(test, feature = "gzip"))]
mod tests {
    use super::*;
    use std::io::Read;

    fn gunzip(bytes: &[u8]) -> Vec<u8> {
        let mut back = Vec::new();
        flate2::read::GzDecoder::new(bytes)
            .read_to_end(&mut back)
            .unwrap();
        back
    }

    #[test]
    fn gzip_gives_back_the_body_each_time_the_compressor_is_reused() {
        let body: Vec<u8> = (0..100_000u32)
            .flat_map(|n| (n % 251).to_le_bytes())
            .collect();
        let noise: Vec<u8> = (0..70_000u64)
            .map(|n| (n.wrapping_mul(0x9e37_79b9_7f4a_7c15) >> 56) as u8)
            .collect();
        let mut compressor = Compressor::default();
        assert_eq!(compressor.compress(Compression::None, &body), &body[..]);
        for input in [&body[..], b"", &noise[..], &body[..1000]] {
            let out = compressor.compress(Compression::Gzip, input).to_vec();
            assert_eq!(&out[..2], [0x1f, 0x8b], "the gzip magic");
            assert_eq!(gunzip(&out), input);
        }
        assert!(compressor.compress(Compression::Gzip, &body).len() < body.len() / 4);
    }

    #[test]
    fn stored_blocks_are_a_valid_member_too() {
        for length in [0, 1, 0xffff, 0x10000, 200_000] {
            let body: Vec<u8> = (0..length).map(|n| n as u8).collect();
            let mut out = vec![0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff];
            stored_blocks(&body, &mut out);
            let mut crc = flate2::Crc::new();
            crc.update(&body);
            out.extend_from_slice(&crc.sum().to_le_bytes());
            out.extend_from_slice(&(body.len() as u32).to_le_bytes());
            assert_eq!(gunzip(&out), body, "{}", length);
        }
    }
}
