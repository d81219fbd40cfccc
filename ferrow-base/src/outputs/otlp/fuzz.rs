//! Entry points for fuzz targets: the exporter's readers of outside input,
//! which must never panic, whatever the bytes.

use std::io::{self, Read};

use crate::otlp::settings::read::Resolved;
use crate::otlp::transport::http_response::{parse_response, read_response, ReadError, Response};

/// Reads the bytes after the first as an HTTP response, whole and then in
/// pieces of the size the first byte picks; both readings must agree (a
/// disagreement panics, so that the fuzzer reports it).
pub fn http_response(data: &[u8]) {
    read_whole_and_in_pieces(data);
}

/// What [`http_response`] reads, once both readings agree.
fn read_whole_and_in_pieces(data: &[u8]) -> Outcome {
    let (step, response) = match data.split_first() {
        Some((first, response)) => (usize::from(*first).max(1), response),
        None => (1, data),
    };
    let whole = outcome(parse_response(response));
    let mut pieces = Pieces {
        data: response,
        step,
    };
    let in_pieces = outcome(read_response(&mut pieces));
    assert_eq!(whole, in_pieces, "reading in pieces of {} bytes", step);
    whole
}

/// Reads the exporter's settings with `data`, split at newlines, as the
/// values of the variables it reads.
pub fn environment(data: &[u8]) {
    const NAMES: [&str; 16] = [
        "OTEL_EXPORTER_OTLP_ENDPOINT",
        "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT",
        "OTEL_EXPORTER_OTLP_LOGS_ENDPOINT",
        "OTEL_EXPORTER_OTLP_PROTOCOL",
        "OTEL_EXPORTER_OTLP_HEADERS",
        "OTEL_EXPORTER_OTLP_TRACES_HEADERS",
        "OTEL_EXPORTER_OTLP_TIMEOUT",
        "OTEL_EXPORTER_OTLP_COMPRESSION",
        "OTEL_SERVICE_NAME",
        "OTEL_RESOURCE_ATTRIBUTES",
        "OTEL_BSP_SCHEDULE_DELAY",
        "OTEL_BSP_MAX_QUEUE_SIZE",
        "OTEL_BSP_MAX_EXPORT_BATCH_SIZE",
        "OTEL_BSP_EXPORT_TIMEOUT",
        "OTEL_SDK_DISABLED",
        "OTEL_EXPORTER_OTLP_LOGS_PROTOCOL",
    ];
    let text = String::from_utf8_lossy(data);
    let values: Vec<&str> = text.split('\n').collect();
    let config = Resolved::from_lookup(|name| {
        let index = NAMES.iter().position(|n| *n == name)?;
        values.get(index).map(|v| v.to_string())
    });
    assert!(config.max_export_batch_size <= config.max_queue_size);
    let _ = format!("{:?}", config);
}

/// What a reading came to, comparable: bytes after a response may or may
/// not have arrived with it, so whether the connection stays open is left
/// out.
#[derive(Debug, PartialEq)]
enum Outcome {
    Response(u16, Vec<(String, String)>, Vec<u8>),
    Closed,
    Malformed(String),
    Io,
}

fn outcome(result: Result<Response, ReadError>) -> Outcome {
    match result {
        Ok(r) => Outcome::Response(r.status, r.headers, r.body),
        Err(ReadError::ClosedWithoutAnswer) => Outcome::Closed,
        Err(ReadError::Malformed(e)) => Outcome::Malformed(e.to_string()),
        Err(ReadError::Io { .. }) => Outcome::Io,
    }
}

struct Pieces<'a> {
    data: &'a [u8],
    step: usize,
}

impl Read for Pieces<'_> {
    fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
        let n = self.step.min(self.data.len()).min(out.len());
        out[..n].copy_from_slice(&self.data[..n]);
        self.data = &self.data[n..];
        Ok(n)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// A few seeds of each shape, and their every prefix: what a fuzzer
    /// starts from, so that the entry points are known to run.
    #[test]
    fn the_entry_points_take_seeds_and_their_prefixes() {
        let seeds: [&[u8]; 4] = [
            b"\x03HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
            b"\x01HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
            b"\x07HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 503 x\r\nRetry-After: 3\r\n\r\nbody",
            b"http://[::1]:4318/\nhttps://x\nhttp://h/v1/logs\ngrpc\na=%41,b\n5\ngzip\nsvc\nk=v\nabc\n0\n9\n-1\n\ntrue",
        ];
        for seed in seeds {
            for end in 0..=seed.len() {
                http_response(&seed[..end]);
                environment(&seed[..end]);
            }
        }
    }

    #[test]
    fn the_first_byte_picks_the_piece_size_and_the_response_starts_after_it() {
        let response = |status: u16, body: &[u8]| {
            let length = ("content-length".to_owned(), body.len().to_string());
            Outcome::Response(status, vec![length], body.to_vec())
        };
        #[rustfmt::skip]
        let cases: [(&[u8], Outcome); 4] = [
            (b"\x03HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", response(200, b"ok")),
            (b"\x00HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", response(204, b"")),
            (b"\xffHTTP/1.1 503 Busy\r\nContent-Length: 1\r\n\r\nx", response(503, b"x")),
            (b"", Outcome::Closed),
        ];
        for (data, expected) in cases {
            assert_eq!(read_whole_and_in_pieces(data), expected, "{:?}", data);
        }
    }
}
