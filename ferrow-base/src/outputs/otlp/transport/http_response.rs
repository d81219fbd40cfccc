//! Reading an HTTP/1.1 response (RFC 9112): status line, header section,
//! and the body framed by `Content-Length`, `chunked` or the end of the
//! connection.
//!
//! Everything here works on bytes from any [`Read`]; given a byte slice it
//! is a pure function, which is what the fuzz entry point feeds it. The
//! bytes come from the network: anything malformed or too large is an
//! error, never a panic, and nothing is buffered past the bounds.

use std::fmt;
use std::io::{self, ErrorKind, Read};
use std::time::Duration;

/// The bound on the status line and headers together (and, separately, on
/// the trailers of a chunked body).
pub(crate) const MAX_HEAD_BYTES: usize = 8 << 10;
/// The bound on a response's body.
pub(crate) const MAX_BODY_BYTES: usize = 4 << 20;
/// The bound on one chunk-size line, extensions included.
const MAX_CHUNK_LINE_BYTES: usize = 1024;

/// A whole response.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct Response {
    pub(crate) status: u16,
    pub(crate) reason: String,
    /// Names in lowercase, values trimmed, in the order received.
    pub(crate) headers: Vec<(String, String)>,
    pub(crate) body: Vec<u8>,
    /// Whether the connection may carry the next request.
    pub(crate) keep_alive: bool,
}

impl Response {
    /// The first value of a header, by case-insensitive name.
    pub(crate) fn header(&self, name: &str) -> Option<&str> {
        self.headers
            .iter()
            .find(|(n, _)| n.eq_ignore_ascii_case(name))
            .map(|(_, v)| v.as_str())
    }

    /// How long `Retry-After` asks to wait, if it is there and readable.
    pub(crate) fn retry_after(&self, now_unix_secs: u64) -> Option<Duration> {
        parse_retry_after(self.header("retry-after")?, now_unix_secs)
    }
}

/// What is wrong with a response.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) enum ResponseError {
    /// The connection ended before the status line and headers were
    /// complete (with no byte at all: `ClosedWithoutAnswer` instead).
    TruncatedHead,
    /// The connection ended inside the body.
    TruncatedBody,
    HeadTooLarge,
    BodyTooLarge,
    StatusLine,
    /// A header line without a colon, with a bad name, a folded line, or
    /// a control character in a value.
    HeaderLine,
    ContentLength,
    ChunkSize,
    /// Something other than CRLF after a chunk's data, or a bad trailer.
    ChunkFraming,
    /// `101 Switching Protocols` to a POST.
    SwitchingProtocols,
}

impl fmt::Display for ResponseError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            ResponseError::TruncatedHead => "the connection closed in the middle of the response",
            ResponseError::TruncatedBody => {
                "the connection closed before the end of the response body"
            }
            ResponseError::HeadTooLarge => "the response's headers exceed 8 KiB",
            ResponseError::BodyTooLarge => "the response body exceeds 4 MiB",
            ResponseError::StatusLine => "the response's status line is malformed",
            ResponseError::HeaderLine => "a response header is malformed",
            ResponseError::ContentLength => "the response's Content-Length is malformed",
            ResponseError::ChunkSize => "a chunk size in the response is malformed",
            ResponseError::ChunkFraming => "the chunked response body is malformed",
            ResponseError::SwitchingProtocols => "the server switched protocols",
        })
    }
}

/// Why no response could be read.
#[derive(Debug)]
pub(crate) enum ReadError {
    /// The connection ended before the first byte of an answer.
    ClosedWithoutAnswer,
    /// Reading failed (a timeout, a reset); `received_any` tells whether
    /// part of an answer had come.
    Io {
        error: io::Error,
        received_any: bool,
    },
    /// Bytes came, but not a well-formed response within the bounds.
    Malformed(ResponseError),
}

impl From<ResponseError> for ReadError {
    fn from(e: ResponseError) -> ReadError {
        ReadError::Malformed(e)
    }
}

/// The response in `bytes`, the end of the slice standing for the end of
/// the connection.
pub(crate) fn parse_response(mut bytes: &[u8]) -> Result<Response, ReadError> {
    read_response(&mut bytes)
}

/// Reads one response. Interim `1xx` answers are skipped. Bytes after the
/// response (which a server should not send before the next request) make
/// the connection unfit for reuse.
pub(crate) fn read_response(input: &mut dyn Read) -> Result<Response, ReadError> {
    let mut reader = Bytes {
        input,
        pending: Vec::new(),
        received_any: false,
        eof: false,
    };
    let head = loop {
        let head = loop {
            if let Some(head) = parse_head(&reader.pending)? {
                break head;
            }
            if reader.pending.len() > MAX_HEAD_BYTES {
                return Err(ResponseError::HeadTooLarge.into());
            }
            if !reader.fill()? {
                return Err(if reader.received_any {
                    ResponseError::TruncatedHead.into()
                } else {
                    ReadError::ClosedWithoutAnswer
                });
            }
        };
        reader.pending.drain(..head.length);
        match head.status {
            101 => return Err(ResponseError::SwitchingProtocols.into()),
            100..=199 => continue,
            _ => break head,
        }
    };
    let framing = framing(&head)?;
    let mut keep_alive = head.keep_alive;
    let body = match framing {
        Framing::Empty => Vec::new(),
        Framing::Length(length) => {
            while reader.pending.len() < length {
                if !reader.fill()? {
                    return Err(ResponseError::TruncatedBody.into());
                }
            }
            let rest = reader.pending.split_off(length);
            std::mem::replace(&mut reader.pending, rest)
        }
        Framing::Chunked => {
            let mut decoder = ChunkedDecoder::default();
            let mut body = Vec::new();
            loop {
                let used = decoder.decode(&reader.pending, &mut body)?;
                reader.pending.drain(..used);
                if decoder.is_done() {
                    break;
                }
                if used == 0 && !reader.fill()? {
                    return Err(ResponseError::TruncatedBody.into());
                }
            }
            body
        }
        Framing::UntilClose => {
            keep_alive = false;
            while reader.fill()? {
                if reader.pending.len() > MAX_BODY_BYTES {
                    return Err(ResponseError::BodyTooLarge.into());
                }
            }
            std::mem::take(&mut reader.pending)
        }
    };
    // More than the response framed (an empty body's too) is an answer
    // to nothing: the connection cannot tell the next answer from it.
    keep_alive &= reader.pending.is_empty();
    Ok(Response {
        status: head.status,
        reason: head.reason,
        headers: head.headers,
        body,
        keep_alive,
    })
}

/// The bytes read but not yet parsed.
struct Bytes<'a> {
    input: &'a mut dyn Read,
    pending: Vec<u8>,
    received_any: bool,
    eof: bool,
}

impl Bytes<'_> {
    /// Reads more; `false` at the end of the connection.
    fn fill(&mut self) -> Result<bool, ReadError> {
        if self.eof {
            return Ok(false);
        }
        let mut chunk = [0u8; 16 << 10];
        loop {
            match self.input.read(&mut chunk) {
                Ok(0) => {
                    self.eof = true;
                    return Ok(false);
                }
                Ok(n) => {
                    self.received_any = true;
                    self.pending.extend_from_slice(&chunk[..n.min(chunk.len())]);
                    return Ok(true);
                }
                Err(e) if e.kind() == ErrorKind::Interrupted => continue,
                Err(error) => {
                    return Err(ReadError::Io {
                        error,
                        received_any: self.received_any,
                    })
                }
            }
        }
    }
}

/// The status line and headers.
#[derive(Debug)]
struct Head {
    status: u16,
    reason: String,
    headers: Vec<(String, String)>,
    keep_alive: bool,
    /// Bytes up to and including the empty line.
    length: usize,
}

/// The head at the start of `bytes`, `None` if it is not complete yet.
fn parse_head(bytes: &[u8]) -> Result<Option<Head>, ResponseError> {
    let mut lines = Lines { bytes, at: 0 };
    let status_line = match lines.next() {
        Some(line) => line,
        None => return Ok(None),
    };
    let (minor_version, status, reason) = parse_status_line(status_line)?;
    let mut headers = Vec::new();
    loop {
        let line = match lines.next() {
            Some(line) => line,
            None => return Ok(None),
        };
        if line.is_empty() {
            break;
        }
        if lines.at > MAX_HEAD_BYTES {
            return Err(ResponseError::HeadTooLarge);
        }
        headers.push(parse_header_line(line)?);
    }
    if lines.at > MAX_HEAD_BYTES {
        return Err(ResponseError::HeadTooLarge);
    }
    let connection_has = |token: &str| {
        headers
            .iter()
            .filter(|(n, _)| n == "connection")
            .flat_map(|(_, v)| v.split(','))
            .any(|t| t.trim().eq_ignore_ascii_case(token))
    };
    let keep_alive = if minor_version == 0 {
        connection_has("keep-alive")
    } else {
        !connection_has("close")
    };
    Ok(Some(Head {
        status,
        reason,
        headers,
        keep_alive,
        length: lines.at,
    }))
}

/// Lines ending in LF (a CR before it is dropped): only complete ones.
struct Lines<'a> {
    bytes: &'a [u8],
    at: usize,
}

impl<'a> Lines<'a> {
    fn next(&mut self) -> Option<&'a [u8]> {
        let rest = &self.bytes[self.at..];
        let end = rest.iter().position(|&b| b == b'\n')?;
        self.at += end + 1;
        let line = &rest[..end];
        Some(line.strip_suffix(b"\r").unwrap_or(line))
    }
}

/// `HTTP/1.x SSS reason`: the minor version, the status, the reason.
fn parse_status_line(line: &[u8]) -> Result<(u8, u16, String), ResponseError> {
    let rest = line
        .strip_prefix(b"HTTP/1.")
        .ok_or(ResponseError::StatusLine)?;
    let (minor, rest) = match rest {
        [minor @ b'0'..=b'9', b' ', rest @ ..] => (minor - b'0', rest),
        _ => return Err(ResponseError::StatusLine),
    };
    let (digits, reason) = match rest {
        [a, b, c] => ([*a, *b, *c], &[][..]),
        [a, b, c, b' ', reason @ ..] => ([*a, *b, *c], reason),
        _ => return Err(ResponseError::StatusLine),
    };
    if !digits.iter().all(u8::is_ascii_digit) || digits[0] == b'0' {
        return Err(ResponseError::StatusLine);
    }
    let status = digits
        .iter()
        .fold(0u16, |n, d| n * 10 + u16::from(d - b'0'));
    if reason.iter().any(|&b| is_forbidden_control(b)) {
        return Err(ResponseError::StatusLine);
    }
    Ok((minor, status, String::from_utf8_lossy(reason).into_owned()))
}

/// `name: value`, the name in lowercase, the value trimmed.
fn parse_header_line(line: &[u8]) -> Result<(String, String), ResponseError> {
    let colon = line
        .iter()
        .position(|&b| b == b':')
        .ok_or(ResponseError::HeaderLine)?;
    let (name, value) = (&line[..colon], &line[colon + 1..]);
    // An empty name, a space before the colon, and a folded continuation
    // line (starting with a space) all fail here.
    if name.is_empty() || !name.iter().all(|&b| is_token_byte(b)) {
        return Err(ResponseError::HeaderLine);
    }
    if value.iter().any(|&b| is_forbidden_control(b)) {
        return Err(ResponseError::HeaderLine);
    }
    let value = String::from_utf8_lossy(value);
    Ok((
        String::from_utf8_lossy(name).to_ascii_lowercase(),
        value.trim_matches(|c| c == ' ' || c == '\t').to_string(),
    ))
}

fn is_token_byte(b: u8) -> bool {
    b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b)
}

/// Control characters other than a tab: never part of a header.
fn is_forbidden_control(b: u8) -> bool {
    (b < b' ' && b != b'\t') || b == 0x7f
}

/// How the body's end is found (RFC 9112 section 6.3).
#[derive(Debug, PartialEq, Eq)]
enum Framing {
    Empty,
    Length(usize),
    Chunked,
    UntilClose,
}

fn framing(head: &Head) -> Result<Framing, ResponseError> {
    if head.status == 204 || head.status == 304 {
        return Ok(Framing::Empty);
    }
    let values = |name: &'static str| {
        head.headers
            .iter()
            .filter(move |(n, _)| n == name)
            .flat_map(|(_, v)| v.split(','))
            .map(str::trim)
    };
    if let Some(last) = values("transfer-encoding").rfind(|c| !c.is_empty()) {
        return Ok(if last.eq_ignore_ascii_case("chunked") {
            Framing::Chunked
        } else {
            Framing::UntilClose
        });
    }
    let mut length = None;
    for value in values("content-length") {
        let n = parse_content_length(value)?;
        if length.map_or(false, |l| l != n) {
            return Err(ResponseError::ContentLength);
        }
        length = Some(n);
    }
    match length {
        Some(n) if n > MAX_BODY_BYTES => Err(ResponseError::BodyTooLarge),
        Some(n) => Ok(Framing::Length(n)),
        None => Ok(Framing::UntilClose),
    }
}

fn parse_content_length(value: &str) -> Result<usize, ResponseError> {
    if value.is_empty() || !value.bytes().all(|b| b.is_ascii_digit()) {
        return Err(ResponseError::ContentLength);
    }
    // All digits: too many of them is a body over the bound.
    Ok(value.parse::<usize>().unwrap_or(usize::MAX))
}

/// Decodes a chunked body as its bytes come in.
#[derive(Debug, Default)]
pub(crate) struct ChunkedDecoder {
    state: ChunkState,
    trailer_bytes: usize,
}

#[derive(Debug, Clone, Copy, PartialEq, Eq)]
enum ChunkState {
    /// Before a chunk-size line.
    Size,
    /// Inside a chunk's data, this many bytes to go.
    Data(usize),
    /// After a chunk's data: its CRLF.
    DataEnd,
    /// After the last chunk: trailer lines up to an empty one.
    Trailers,
    Done,
}

// By hand: `#[derive(Default)]` on an enum would need `#[default]`, which
// the crate's oldest supported compiler may lack.
#[allow(clippy::derivable_impls)]
impl Default for ChunkState {
    fn default() -> ChunkState {
        ChunkState::Size
    }
}

impl ChunkedDecoder {
    pub(crate) fn is_done(&self) -> bool {
        self.state == ChunkState::Done
    }

    /// Decodes what it can of `input` into `body`; returns how many bytes
    /// it used. Fewer than all of them (0 included) means it needs more to
    /// go on, unless it is done.
    pub(crate) fn decode(
        &mut self,
        input: &[u8],
        body: &mut Vec<u8>,
    ) -> Result<usize, ResponseError> {
        let mut used = 0;
        loop {
            let rest = &input[used..];
            match self.state {
                ChunkState::Done => return Ok(used),
                ChunkState::Size => {
                    let end = match rest.iter().position(|&b| b == b'\n') {
                        Some(end) if end < MAX_CHUNK_LINE_BYTES => end,
                        Some(_) => return Err(ResponseError::ChunkSize),
                        None if rest.len() >= MAX_CHUNK_LINE_BYTES => {
                            return Err(ResponseError::ChunkSize)
                        }
                        None => return Ok(used),
                    };
                    let line = &rest[..end];
                    let line = line.strip_suffix(b"\r").unwrap_or(line);
                    let size = parse_chunk_size(line)?;
                    if size > MAX_BODY_BYTES - body.len() {
                        return Err(ResponseError::BodyTooLarge);
                    }
                    used += end + 1;
                    self.state = if size == 0 {
                        ChunkState::Trailers
                    } else {
                        ChunkState::Data(size)
                    };
                }
                ChunkState::Data(remaining) => {
                    if rest.is_empty() {
                        return Ok(used);
                    }
                    let take = remaining.min(rest.len());
                    body.extend_from_slice(&rest[..take]);
                    used += take;
                    self.state = if take == remaining {
                        ChunkState::DataEnd
                    } else {
                        ChunkState::Data(remaining - take)
                    };
                }
                ChunkState::DataEnd => match rest {
                    [b'\r', b'\n', ..] => {
                        used += 2;
                        self.state = ChunkState::Size;
                    }
                    [b'\n', ..] => {
                        used += 1;
                        self.state = ChunkState::Size;
                    }
                    [] | [b'\r'] => return Ok(used),
                    _ => return Err(ResponseError::ChunkFraming),
                },
                ChunkState::Trailers => {
                    let end = match rest.iter().position(|&b| b == b'\n') {
                        Some(end) => end,
                        None if self.trailer_bytes + rest.len() > MAX_HEAD_BYTES => {
                            return Err(ResponseError::HeadTooLarge)
                        }
                        None => return Ok(used),
                    };
                    self.trailer_bytes += end + 1;
                    if self.trailer_bytes > MAX_HEAD_BYTES {
                        return Err(ResponseError::HeadTooLarge);
                    }
                    let line = &rest[..end];
                    let line = line.strip_suffix(b"\r").unwrap_or(line);
                    used += end + 1;
                    if line.is_empty() {
                        self.state = ChunkState::Done;
                    } else if parse_header_line(line).is_err() {
                        return Err(ResponseError::ChunkFraming);
                    }
                }
            }
        }
    }
}

/// `1a3f` or `1a3f;name=value`: hex digits, at most 15 of them so that no
/// size can overflow.
fn parse_chunk_size(line: &[u8]) -> Result<usize, ResponseError> {
    let digits_end = line
        .iter()
        .position(|b| !b.is_ascii_hexdigit())
        .unwrap_or(line.len());
    let (digits, rest) = line.split_at(digits_end);
    if digits.is_empty() || digits.len() > 15 {
        return Err(ResponseError::ChunkSize);
    }
    let rest = trim_whitespace(rest);
    if !(rest.is_empty() || rest[0] == b';') || rest.iter().any(|&b| is_forbidden_control(b)) {
        return Err(ResponseError::ChunkSize);
    }
    let size = digits.iter().fold(0u64, |n, &d| {
        n * 16 + u64::from((d as char).to_digit(16).unwrap_or(0))
    });
    Ok(usize::try_from(size).unwrap_or(usize::MAX))
}

fn trim_whitespace(mut bytes: &[u8]) -> &[u8] {
    while let [b' ' | b'\t', rest @ ..] = bytes {
        bytes = rest;
    }
    bytes
}

/// `Retry-After`: a number of seconds or an HTTP date, as a delay from
/// `now_unix_secs` (zero for a date in the past).
pub(crate) fn parse_retry_after(value: &str, now_unix_secs: u64) -> Option<Duration> {
    let value = value.trim();
    if !value.is_empty() && value.bytes().all(|b| b.is_ascii_digit()) {
        // Too many digits: a very long wait; the export timeout bounds it.
        return Some(Duration::from_secs(value.parse().unwrap_or(u64::MAX)));
    }
    let at = parse_http_date(value)?;
    Some(Duration::from_secs(at.saturating_sub(now_unix_secs)))
}

const MONTHS: [&str; 12] = [
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
];

/// An HTTP date (RFC 9110 section 5.6.7) as Unix seconds: the IMF-fixdate
/// `Sun, 06 Nov 1994 08:49:37 GMT`, and the obsolete forms
/// `Sunday, 06-Nov-94 08:49:37 GMT` and `Sun Nov  6 08:49:37 1994`.
pub(crate) fn parse_http_date(text: &str) -> Option<u64> {
    let (day, month, year, time) = if let Some((_, rest)) = text.split_once(", ") {
        let parts: Vec<&str> = rest.split(' ').collect();
        match parts.as_slice() {
            // IMF-fixdate.
            [day, month, year, time, "GMT"] if day.len() == 2 && year.len() == 4 => {
                (*day, *month, number(year)?, *time)
            }
            // RFC 850: dd-Mon-yy; two-digit years from 70 are 19xx.
            [date, time, "GMT"] => {
                let mut fields = date.split('-');
                let day = fields.next()?;
                let month = fields.next()?;
                let year = fields.next()?;
                if fields.next().is_some() || day.len() != 2 || year.len() != 2 {
                    return None;
                }
                let yy = number(year)?;
                (
                    day,
                    month,
                    if yy < 70 { 2000 + yy } else { 1900 + yy },
                    *time,
                )
            }
            _ => return None,
        }
    } else {
        // asctime: `Sun Nov  6 08:49:37 1994`, the day padded with a space.
        let parts: Vec<&str> = text.split(' ').filter(|p| !p.is_empty()).collect();
        match parts.as_slice() {
            [_, month, day, time, year] if year.len() == 4 && day.len() <= 2 => {
                (*day, *month, number(year)?, *time)
            }
            _ => return None,
        }
    };
    let month = MONTHS.iter().position(|m| *m == month)? as u64 + 1;
    let day = number(day)?;
    let mut clock = time.split(':');
    let (h, m, s) = (clock.next()?, clock.next()?, clock.next()?);
    if clock.next().is_some() || h.len() != 2 || m.len() != 2 || s.len() != 2 {
        return None;
    }
    let (h, m, s) = (number(h)?, number(m)?, number(s)?);
    if !(1..=31).contains(&day) || h > 23 || m > 59 || s > 60 || year < 1970 {
        return None;
    }
    let days = days_from_civil(year, month, day);
    Some(days * 86_400 + h * 3600 + m * 60 + s)
}

fn number(text: &str) -> Option<u64> {
    if text.is_empty() || text.len() > 4 || !text.bytes().all(|b| b.is_ascii_digit()) {
        return None;
    }
    text.parse().ok()
}

/// Days from 1970-01-01 to a date of the Gregorian calendar (year ≥ 1970).
fn days_from_civil(year: u64, month: u64, day: u64) -> u64 {
    let (y, m) = if month <= 2 {
        (year - 1, month + 9)
    } else {
        (year, month - 3)
    };
    let era = y / 400;
    let year_of_era = y - era * 400;
    let day_of_year = (153 * m + 2) / 5 + day - 1;
    let day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    era * 146_097 + day_of_era - 719_468
}

#[cfg(test)]
mod tests {
    use super::*;

    fn parsed(bytes: &[u8]) -> Response {
        parse_response(bytes)
            .unwrap_or_else(|e| panic!("{:?}: {:?}", String::from_utf8_lossy(bytes), e))
    }

    fn error(bytes: &[u8]) -> ResponseError {
        match parse_response(bytes) {
            Err(ReadError::Malformed(e)) => e,
            other => panic!("{:?}: {:?}", String::from_utf8_lossy(bytes), other),
        }
    }

    /// Hands out its bytes `step` at a time, as a slow network would.
    struct Trickle<'a> {
        bytes: &'a [u8],
        step: usize,
    }

    impl Read for Trickle<'_> {
        fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
            let n = self.step.min(self.bytes.len()).min(out.len());
            out[..n].copy_from_slice(&self.bytes[..n]);
            self.bytes = &self.bytes[n..];
            Ok(n)
        }
    }

    fn same_in_pieces(bytes: &[u8]) {
        let whole = format!("{:?}", parse_response(bytes));
        for step in [1, 2, 3, 7, 100] {
            let mut trickle = Trickle { bytes, step };
            let pieces = format!("{:?}", read_response(&mut trickle));
            assert_eq!(
                pieces,
                whole,
                "step {}: {:?}",
                step,
                String::from_utf8_lossy(bytes)
            );
        }
    }

    #[test]
    fn well_formed_responses() {
        // (bytes, status, body, keep-alive)
        #[rustfmt::skip]
        let cases: &[(&[u8], u16, &[u8], bool)] = &[
            (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, b"hello", true),
            (b"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", 200, b"", true),
            (b"HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", 200, b"hi", true),
            (b"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", 200, b"x", true),
            (b"HTTP/1.1 503 Service Unavailable\r\nCONTENT-LENGTH: 3, 3\r\nConnection: close\r\n\r\nbye", 503, b"bye", false),
            (b"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, b"x", false),
            (b"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", 200, b"x", true),
            // No length: the body runs to the end of the connection.
            (b"HTTP/1.1 400 Bad Request\r\n\r\nall of this", 400, b"all of this", false),
            (b"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", 204, b"", true),
            // Interim answers are skipped.
            (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, b"ok", true),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n", 200, b"hello world", true),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\nA\r\n0123456789\n0\nTrailer: x\r\n\r\n", 200, b"0123456789", true),
            // Transfer-Encoding wins over Content-Length.
            (b"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 200, b"x", true),
        ];
        for (bytes, status, body, keep_alive) in cases {
            let response = parsed(bytes);
            assert_eq!(
                response.status,
                *status,
                "{:?}",
                String::from_utf8_lossy(bytes)
            );
            assert_eq!(response.body, *body, "{:?}", String::from_utf8_lossy(bytes));
            assert_eq!(
                response.keep_alive,
                *keep_alive,
                "{:?}",
                String::from_utf8_lossy(bytes)
            );
            same_in_pieces(bytes);
        }
        // Bytes after the response, if they came with it: the connection
        // is not reused.
        #[rustfmt::skip]
        let extra: &[(&[u8], &[u8])] = &[
            (b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxGARBAGE", b"x"),
            (b"HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", b""),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\nHTTP", b"x"),
        ];
        for (bytes, body) in extra {
            let response = parsed(bytes);
            assert_eq!(
                (response.body.as_slice(), response.keep_alive),
                (*body, false),
                "{:?}",
                String::from_utf8_lossy(bytes)
            );
        }
        let response = parsed(b"HTTP/1.1 429 Too Many Requests\r\nRetry-After:  7 \r\nX-A: 1\r\nContent-Length: 0\r\n\r\n");
        assert_eq!(response.reason, "Too Many Requests");
        assert_eq!(response.header("RETRY-AFTER"), Some("7"));
        assert_eq!(response.header("x-a"), Some("1"));
        assert_eq!(response.retry_after(0), Some(Duration::from_secs(7)));
    }

    #[test]
    fn malformed_responses_are_errors() {
        #[rustfmt::skip]
        let cases: &[(&[u8], ResponseError)] = &[
            (b"HTTP/1.1 200 OK\r\nContent-Len", ResponseError::TruncatedHead),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", ResponseError::TruncatedBody),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", ResponseError::TruncatedBody),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", ResponseError::TruncatedBody),
            (b"HTTP/2 200\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 20 OK\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 2000 OK\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 abc OK\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 099 OK\r\n\r\n", ResponseError::StatusLine),
            (b"SSH-2.0-OpenSSH\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 200 O\x00K\r\n\r\n", ResponseError::StatusLine),
            (b"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", ResponseError::HeaderLine),
            (b"HTTP/1.1 200 OK\r\nName : v\r\n\r\n", ResponseError::HeaderLine),
            (b"HTTP/1.1 200 OK\r\n: v\r\n\r\n", ResponseError::HeaderLine),
            (b"HTTP/1.1 200 OK\r\nA: 1\r\n folded\r\n\r\n", ResponseError::HeaderLine),
            (b"HTTP/1.1 200 OK\r\nA: 1\rB: 2\r\n\r\n", ResponseError::HeaderLine),
            (b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", ResponseError::ContentLength),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx", ResponseError::ContentLength),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 1, 2\r\n\r\nxx", ResponseError::ContentLength),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", ResponseError::ContentLength),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", ResponseError::BodyTooLarge),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", ResponseError::BodyTooLarge),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", ResponseError::ChunkSize),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", ResponseError::ChunkSize),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", ResponseError::ChunkSize),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\n", ResponseError::ChunkSize),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", ResponseError::ChunkSize),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n", ResponseError::BodyTooLarge),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY", ResponseError::ChunkFraming),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nbad trailer\r\n\r\n", ResponseError::ChunkFraming),
            (b"HTTP/1.1 101 Switching Protocols\r\n\r\n", ResponseError::SwitchingProtocols),
        ];
        for (bytes, expected) in cases {
            assert_eq!(
                error(bytes),
                *expected,
                "{:?}",
                String::from_utf8_lossy(bytes)
            );
            same_in_pieces(bytes);
        }
        assert!(matches!(
            parse_response(b""),
            Err(ReadError::ClosedWithoutAnswer)
        ));
    }

    #[test]
    fn bounds_on_the_head_and_the_body() {
        let mut long_head = b"HTTP/1.1 200 OK\r\n".to_vec();
        while long_head.len() <= MAX_HEAD_BYTES {
            long_head.extend_from_slice(b"X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
        }
        assert_eq!(error(&long_head), ResponseError::HeadTooLarge);
        let mut complete = long_head.clone();
        complete.extend_from_slice(b"\r\n");
        assert_eq!(error(&complete), ResponseError::HeadTooLarge);
        // A head that never ends is refused once past the bound, however
        // much more comes.
        let endless = vec![b'a'; 1 << 20];
        let mut line = b"HTTP/1.1 200 OK\r\nX: ".to_vec();
        line.extend_from_slice(&endless);
        assert_eq!(error(&line), ResponseError::HeadTooLarge);

        // 4 MiB exactly is fine; one byte more is not, however framed.
        let mut exact = format!(
            "HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n",
            MAX_BODY_BYTES
        )
        .into_bytes();
        exact.resize(exact.len() + MAX_BODY_BYTES, b'x');
        assert_eq!(parsed(&exact).body.len(), MAX_BODY_BYTES);
        let mut until_close = b"HTTP/1.1 200 OK\r\n\r\n".to_vec();
        until_close.resize(until_close.len() + MAX_BODY_BYTES + 1, b'x');
        assert_eq!(error(&until_close), ResponseError::BodyTooLarge);
        let mut chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n".to_vec();
        for _ in 0..4 {
            chunked.extend_from_slice(b"100000\r\n");
            chunked.resize(chunked.len() + 0x100000, b'x');
            chunked.extend_from_slice(b"\r\n");
        }
        chunked.extend_from_slice(b"1\r\nx\r\n0\r\n\r\n");
        assert_eq!(error(&chunked), ResponseError::BodyTooLarge);
        let mut trailers = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n".to_vec();
        while trailers.len() < 2 * MAX_HEAD_BYTES {
            trailers.extend_from_slice(b"T: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
        }
        assert_eq!(error(&trailers), ResponseError::HeadTooLarge);
    }

    #[test]
    fn io_errors_tell_whether_an_answer_had_started() {
        struct FailsAfter(&'static [u8]);
        impl Read for FailsAfter {
            fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
                if self.0.is_empty() {
                    return Err(io::Error::new(ErrorKind::ConnectionReset, "reset"));
                }
                let n = self.0.len().min(out.len());
                out[..n].copy_from_slice(&self.0[..n]);
                self.0 = &self.0[n..];
                Ok(n)
            }
        }
        for (bytes, started) in [(&b""[..], false), (&b"HTTP/1.1 2"[..], true)] {
            match read_response(&mut FailsAfter(bytes)) {
                Err(ReadError::Io {
                    error,
                    received_any,
                }) => {
                    assert_eq!(error.kind(), ErrorKind::ConnectionReset);
                    assert_eq!(received_any, started);
                }
                other => panic!("{:?}", other),
            }
        }
    }

    #[test]
    fn retry_after_in_seconds_or_as_a_date() {
        // 1994-11-06 08:49:37 UTC.
        let date = 784_111_777;
        #[rustfmt::skip]
        let cases: &[(&str, u64, Option<u64>)] = &[
            ("120", 0, Some(120)),
            (" 0 ", 0, Some(0)),
            ("99999999999999999999999", 0, Some(u64::MAX)),
            ("Sun, 06 Nov 1994 08:49:37 GMT", date - 30, Some(30)),
            ("Sunday, 06-Nov-94 08:49:37 GMT", date - 30, Some(30)),
            ("Sun Nov  6 08:49:37 1994", date - 30, Some(30)),
            ("Thu, 01 Jan 1970 00:00:00 GMT", 0, Some(0)),
            ("Tue, 29 Feb 2028 23:59:60 GMT", 1_835_395_200, Some(86_400)),
            // In the past: no wait.
            ("Sun, 06 Nov 1994 08:49:37 GMT", date + 100, Some(0)),
            ("-5", 0, None),
            ("1.5", 0, None),
            ("soon", 0, None),
            ("", 0, None),
            ("Sun, 06 Nov 1994 08:49:37 PST", 0, None),
            ("Sun, 06 Foo 1994 08:49:37 GMT", 0, None),
            ("Sun, 32 Nov 1994 08:49:37 GMT", 0, None),
            ("Sun, 06 Nov 1994 24:00:00 GMT", 0, None),
            ("Sun, 06 Nov 1994 8:49:37 GMT", 0, None),
            ("Sun, 06 Nov 1969 08:49:37 GMT", 0, None),
        ];
        for (text, now, seconds) in cases {
            assert_eq!(
                parse_retry_after(text, *now),
                seconds.map(Duration::from_secs),
                "{:?}",
                text
            );
        }
    }
}
