//! Just enough HTTP/1.1 (RFC 9112) for the two services to talk over
//! 127.0.0.1: one request per connection, bodies sized by
//! `Content-Length`, every size bounded, and malformed input an error that
//! says what was wrong, never a panic.

use std::fmt;
use std::io::{self, BufRead, BufReader, Read, Write};
use std::net::{Shutdown, SocketAddr, TcpStream};
use std::time::Duration;

/// The most that a request or status line and its header lines may take.
pub const MAX_HEAD: usize = 8 * 1024;
/// The most header lines a message may have.
pub const MAX_HEADERS: usize = 64;
/// The largest body either side takes.
pub const MAX_BODY: usize = 64 * 1024;

/// Header fields in the order they came, names as written.
#[derive(Clone, Debug, Default)]
pub struct Headers(Vec<(String, String)>);

impl Headers {
    pub fn new() -> Headers {
        Headers(Vec::new())
    }

    pub fn add(&mut self, name: &str, value: &str) {
        self.0.push((name.to_owned(), value.to_owned()));
    }

    /// The value of the field `name` (names ignore case). Repeated lines
    /// are combined with `, ` as RFC 9110 (5.3) says a recipient may: a
    /// `tracestate` split over lines reads as one list, and a repeated
    /// `traceparent` no longer reads as a valid one.
    pub fn get(&self, name: &str) -> Option<String> {
        let mut values = self
            .0
            .iter()
            .filter(|(n, _)| n.eq_ignore_ascii_case(name))
            .map(|(_, v)| v.as_str());
        let first = values.next()?;
        Some(values.fold(first.to_owned(), |all, v| all + ", " + v))
    }

    fn iter(&self) -> impl Iterator<Item = (&str, &str)> {
        self.0.iter().map(|(n, v)| (n.as_str(), v.as_str()))
    }
}

#[derive(Debug)]
pub struct Request {
    pub method: String,
    /// The path of the request target, without its query.
    pub path: String,
    pub headers: Headers,
    pub body: String,
}

impl Request {
    pub fn post(path: &str, headers: Headers, body: &str) -> Request {
        Request {
            method: "POST".to_owned(),
            path: path.to_owned(),
            headers,
            body: body.to_owned(),
        }
    }
}

#[derive(Debug)]
pub struct Response {
    pub status: u16,
    pub headers: Headers,
    pub body: String,
}

impl Response {
    /// A plain-text answer.
    pub fn text(status: u16, body: impl Into<String>) -> Response {
        Response {
            status,
            headers: Headers::new(),
            body: body.into(),
        }
    }
}

/// Why a message could not be read or sent.
#[derive(Debug)]
pub enum HttpError {
    Io(io::Error),
    Malformed(&'static str),
    HeadTooLarge,
    BodyTooLarge,
    Unsupported(&'static str),
}

impl HttpError {
    /// The status a server answers this error with.
    pub fn status(&self) -> u16 {
        match self {
            HttpError::Io(_) | HttpError::Malformed(_) => 400,
            HttpError::HeadTooLarge => 431,
            HttpError::BodyTooLarge => 413,
            HttpError::Unsupported(_) => 501,
        }
    }
}

impl fmt::Display for HttpError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            HttpError::Io(e) => write!(f, "{}", e),
            HttpError::Malformed(what) => write!(f, "malformed message: {}", what),
            HttpError::HeadTooLarge => write!(
                f,
                "the head is larger than {} bytes or {} lines",
                MAX_HEAD, MAX_HEADERS
            ),
            HttpError::BodyTooLarge => write!(f, "the body is larger than {} bytes", MAX_BODY),
            HttpError::Unsupported(what) => write!(f, "not supported: {}", what),
        }
    }
}

impl std::error::Error for HttpError {}

impl From<io::Error> for HttpError {
    fn from(e: io::Error) -> HttpError {
        HttpError::Io(e)
    }
}

fn reason(status: u16) -> &'static str {
    match status {
        200 => "OK",
        400 => "Bad Request",
        404 => "Not Found",
        405 => "Method Not Allowed",
        409 => "Conflict",
        413 => "Content Too Large",
        431 => "Request Header Fields Too Large",
        501 => "Not Implemented",
        _ => "",
    }
}

/// Reads one request; `Ok(None)` when the peer closed the connection
/// without sending anything (as a readiness probe does).
pub fn read_request(reader: &mut impl BufRead) -> Result<Option<Request>, HttpError> {
    let (start, headers) = match read_head(reader)? {
        Some(head) => head,
        None => return Ok(None),
    };
    let mut parts = start.split(' ');
    let (method, target, version) = match (parts.next(), parts.next(), parts.next(), parts.next()) {
        (Some(m), Some(t), Some(v), None) => (m, t, v),
        _ => {
            return Err(HttpError::Malformed(
                "a request line that is not `METHOD TARGET HTTP/1.1`",
            ))
        }
    };
    if !is_token(method) {
        return Err(HttpError::Malformed("a method that is not a token"));
    }
    if !target.starts_with('/') {
        return Err(HttpError::Malformed("a request target that is not a path"));
    }
    check_version(version)?;
    // A request has a body only when it says so (RFC 9112, 6.3).
    let body = match content_length(&headers)? {
        Some(length) => read_body(reader, length)?,
        None => String::new(),
    };
    let path = target.split('?').next().unwrap_or(target);
    Ok(Some(Request {
        method: method.to_owned(),
        path: path.to_owned(),
        headers,
        body,
    }))
}

/// Reads one response; without a `Content-Length`, its body is what comes
/// until the server closes the connection.
pub fn read_response(reader: &mut impl BufRead) -> Result<Response, HttpError> {
    let (start, headers) = match read_head(reader)? {
        Some(head) => head,
        None => {
            return Err(HttpError::Malformed(
                "the connection closed before a response",
            ))
        }
    };
    let mut parts = start.splitn(3, ' ');
    let version = parts.next().unwrap_or("");
    check_version(version)?;
    let status = match parts.next() {
        Some(code) if code.len() == 3 && code.bytes().all(|b| b.is_ascii_digit()) => {
            code.parse::<u16>().unwrap_or(0)
        }
        _ => return Err(HttpError::Malformed("a status that is not three digits")),
    };
    if !(100..=599).contains(&status) {
        return Err(HttpError::Malformed("a status outside 100 to 599"));
    }
    let body = match content_length(&headers)? {
        Some(length) => read_body(reader, length)?,
        None => {
            let mut bytes = Vec::new();
            reader
                .by_ref()
                .take(MAX_BODY as u64 + 1)
                .read_to_end(&mut bytes)?;
            if bytes.len() > MAX_BODY {
                return Err(HttpError::BodyTooLarge);
            }
            String::from_utf8(bytes)
                .map_err(|_| HttpError::Malformed("a body that is not UTF-8"))?
        }
    };
    Ok(Response {
        status,
        headers,
        body,
    })
}

pub fn write_request(out: &mut impl Write, request: &Request, host: &str) -> Result<(), HttpError> {
    let start = format!("{} {} HTTP/1.1", request.method, request.path);
    if !start.bytes().all(|b| (0x20..0x7f).contains(&b)) {
        return Err(HttpError::Malformed("a request line that cannot be sent"));
    }
    let mut headers = Headers::new();
    headers.add("Host", host);
    write_message(out, &start, &headers, &request.headers, &request.body)
}

pub fn write_response(out: &mut impl Write, response: &Response) -> Result<(), HttpError> {
    let start = format!("HTTP/1.1 {} {}", response.status, reason(response.status));
    let mut headers = Headers::new();
    headers.add("Content-Type", "text/plain; charset=utf-8");
    write_message(out, &start, &headers, &response.headers, &response.body)
}

/// Writes a whole message at once: the start line, the fixed and the
/// given headers, the body's length, `Connection: close`, the body.
fn write_message(
    out: &mut impl Write,
    start: &str,
    fixed: &Headers,
    given: &Headers,
    body: &str,
) -> Result<(), HttpError> {
    let mut message = String::with_capacity(256 + body.len());
    message.push_str(start);
    message.push_str("\r\n");
    for (name, value) in fixed.iter().chain(given.iter()) {
        // A line break in a value would start another header.
        if !is_token(name) || !value.bytes().all(is_value_byte) {
            return Err(HttpError::Malformed("a header that cannot be sent"));
        }
        message.push_str(name);
        message.push_str(": ");
        message.push_str(value);
        message.push_str("\r\n");
    }
    message.push_str(&format!(
        "Content-Length: {}\r\nConnection: close\r\n\r\n",
        body.len()
    ));
    message.push_str(body);
    out.write_all(message.as_bytes())?;
    out.flush()?;
    Ok(())
}

/// Sends `request` to `addr` on a connection of its own and reads the
/// answer; connecting, writing and each read wait at most `timeout`.
pub fn send(addr: SocketAddr, request: &Request, timeout: Duration) -> Result<Response, HttpError> {
    let stream = TcpStream::connect_timeout(&addr, timeout)?;
    stream.set_read_timeout(Some(timeout))?;
    stream.set_write_timeout(Some(timeout))?;
    write_request(&mut &stream, request, &addr.to_string())?;
    read_response(&mut BufReader::new(&stream))
}

/// Ends a server's side of a connection after its answer: the write side
/// is shut, then what the client still sends (up to a bound, for a short
/// while) is read and dropped, so that unread bytes do not make the
/// system reset the connection before the client has read the answer.
pub fn close_after_answer(stream: &TcpStream) {
    let _ = stream.shutdown(Shutdown::Write);
    let _ = stream.set_read_timeout(Some(Duration::from_millis(200)));
    let _ = io::copy(&mut stream.take(MAX_BODY as u64), &mut io::sink());
}

/// Reads a start line and the header lines up to the empty line;
/// `Ok(None)` when the input ends before any of it.
fn read_head(reader: &mut impl BufRead) -> Result<Option<(String, Headers)>, HttpError> {
    let mut budget = MAX_HEAD;
    // A server should ignore empty lines before a request line (RFC 9112, 2.2).
    let start = loop {
        match read_line(reader, &mut budget)? {
            None => return Ok(None),
            Some(line) if line.is_empty() => continue,
            Some(line) => break line,
        }
    };
    if !start.iter().all(|&b| (0x20..0x7f).contains(&b)) {
        return Err(HttpError::Malformed(
            "a start line with a control or non-ASCII byte",
        ));
    }
    let start = String::from_utf8(start)
        .map_err(|_| HttpError::Malformed("a start line that is not ASCII"))?;
    let mut headers = Headers::new();
    loop {
        let line = match read_line(reader, &mut budget)? {
            Some(line) => line,
            None => {
                return Err(HttpError::Malformed(
                    "the connection closed inside the head",
                ))
            }
        };
        if line.is_empty() {
            return Ok(Some((start, headers)));
        }
        if headers.0.len() == MAX_HEADERS {
            return Err(HttpError::HeadTooLarge);
        }
        if line[0] == b' ' || line[0] == b'\t' {
            return Err(HttpError::Malformed("a folded header line"));
        }
        let colon = match line.iter().position(|&b| b == b':') {
            Some(at) => at,
            None => return Err(HttpError::Malformed("a header line without a colon")),
        };
        let (name, value) = (&line[..colon], &line[colon + 1..]);
        // This also refuses a space before the colon (RFC 9112, 5.1).
        let name = match std::str::from_utf8(name) {
            Ok(name) if is_token(name) => name,
            _ => return Err(HttpError::Malformed("a header name that is not a token")),
        };
        if !value.iter().copied().all(is_value_byte) {
            return Err(HttpError::Malformed(
                "a control character in a header value",
            ));
        }
        let value = std::str::from_utf8(value)
            .map_err(|_| HttpError::Malformed("a header value that is not UTF-8"))?;
        headers.add(name, value.trim_matches(|c| c == ' ' || c == '\t'));
    }
}

/// One line of the head without its line ending: CRLF, or a bare LF,
/// which RFC 9112 (2.2) lets a recipient take. It may take no more than
/// what is left of `budget`; `Ok(None)` at the end of the input.
fn read_line(reader: &mut impl BufRead, budget: &mut usize) -> Result<Option<Vec<u8>>, HttpError> {
    let mut line = Vec::new();
    let read = reader
        .by_ref()
        .take(*budget as u64 + 1)
        .read_until(b'\n', &mut line)?;
    if read == 0 {
        return Ok(None);
    }
    if read > *budget {
        return Err(HttpError::HeadTooLarge);
    }
    if line.last() != Some(&b'\n') {
        return Err(HttpError::Malformed(
            "the connection closed inside the head",
        ));
    }
    *budget -= read;
    line.pop();
    if line.last() == Some(&b'\r') {
        line.pop();
    }
    Ok(Some(line))
}

fn check_version(version: &str) -> Result<(), HttpError> {
    match version {
        "HTTP/1.1" | "HTTP/1.0" => Ok(()),
        _ => Err(HttpError::Malformed(
            "a version other than HTTP/1.1 or HTTP/1.0",
        )),
    }
}

/// The body's length, when the message has one. Transfer codings are not
/// read here; a length that is not all digits (a repeated one included) is
/// malformed, as RFC 9112 (6.3) asks.
fn content_length(headers: &Headers) -> Result<Option<usize>, HttpError> {
    if headers.get("Transfer-Encoding").is_some() {
        return Err(HttpError::Unsupported("Transfer-Encoding"));
    }
    let value = match headers.get("Content-Length") {
        Some(value) => value,
        None => return Ok(None),
    };
    if value.is_empty() || !value.bytes().all(|b| b.is_ascii_digit()) {
        return Err(HttpError::Malformed(
            "a Content-Length that is not a number",
        ));
    }
    match value.parse::<usize>() {
        Ok(length) if length <= MAX_BODY => Ok(Some(length)),
        _ => Err(HttpError::BodyTooLarge),
    }
}

fn read_body(reader: &mut impl BufRead, length: usize) -> Result<String, HttpError> {
    let mut body = vec![0; length];
    reader.read_exact(&mut body).map_err(|e| match e.kind() {
        io::ErrorKind::UnexpectedEof => {
            HttpError::Malformed("a body shorter than its Content-Length")
        }
        _ => HttpError::Io(e),
    })?;
    String::from_utf8(body).map_err(|_| HttpError::Malformed("a body that is not UTF-8"))
}

/// RFC 9110's `token`: the characters of methods and header names.
fn is_token(text: &str) -> bool {
    !text.is_empty()
        && text
            .bytes()
            .all(|b| b.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&b))
}

/// A byte a header value may hold: visible ASCII, space, tab, or
/// `obs-text` (RFC 9110, 5.5).
fn is_value_byte(b: u8) -> bool {
    b == b'\t' || (0x20..0x7f).contains(&b) || b >= 0x80
}

#[cfg(test)]
mod tests {
    use super::*;

    fn request(text: &[u8]) -> Result<Option<Request>, HttpError> {
        read_request(&mut &text[..])
    }

    #[test]
    fn a_request_is_read_with_its_headers_and_body() {
        let request = request(
            b"\r\nPOST /price?x=1 HTTP/1.1\r\nHost: a\r\ntracestate: a=1\nTRACESTATE:  b=2 \r\nContent-Length: 5\r\n\r\ntea 2",
        )
        .unwrap()
        .unwrap();
        assert_eq!(request.method, "POST");
        assert_eq!(request.path, "/price");
        assert_eq!(
            request.headers.get("tracestate").as_deref(),
            Some("a=1, b=2")
        );
        assert_eq!(request.body, "tea 2");
    }

    #[test]
    fn malformed_and_oversized_requests_are_errors_with_their_status() {
        let long_header = format!("GET / HTTP/1.1\r\nx: {}\r\n\r\n", "a".repeat(MAX_HEAD));
        let many_headers = format!(
            "GET / HTTP/1.1\r\n{}\r\n",
            "x: 1\r\n".repeat(MAX_HEADERS + 1)
        );
        let cases: Vec<(&[u8], u16)> = vec![
            (b"garbage\r\n\r\n", 400),
            (b"GET  / HTTP/1.1\r\n\r\n", 400),
            (b"GET / HTTP/2\r\n\r\n", 400),
            (b"GET example.com HTTP/1.1\r\n\r\n", 400),
            (b"G(T / HTTP/1.1\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nname : v\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nx: 1\r\n folded\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nx: a\x01b\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400),
            (b"GET / HTTP/1.1\r\nx: 1\r\n", 400),
            (b"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", 400),
            (b"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400),
            (
                b"POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab",
                400,
            ),
            (
                b"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                413,
            ),
            (b"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413),
            (
                b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                501,
            ),
            (b"POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xff\xfe", 400),
            (long_header.as_bytes(), 431),
            (many_headers.as_bytes(), 431),
        ];
        for (text, status) in cases {
            match request(text) {
                Err(e) => assert_eq!(
                    e.status(),
                    status,
                    "{:?}: {}",
                    String::from_utf8_lossy(text),
                    e
                ),
                Ok(r) => panic!("{:?} was read: {:?}", String::from_utf8_lossy(text), r),
            }
        }
        // Nothing at all is no request, not an error.
        assert!(request(b"").unwrap().is_none());
    }

    #[test]
    fn a_written_message_reads_back_and_a_header_cannot_smuggle_a_line() {
        let mut headers = Headers::new();
        headers.add(
            "traceparent",
            "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
        );
        let mut bytes = Vec::new();
        write_request(
            &mut bytes,
            &Request::post("/reserve", headers, "pot 1"),
            "127.0.0.1:1",
        )
        .unwrap();
        let back = request(&bytes).unwrap().unwrap();
        assert_eq!(back.body, "pot 1");
        assert_eq!(back.headers.get("Host").as_deref(), Some("127.0.0.1:1"));
        assert_eq!(
            back.headers.get("TraceParent").as_deref(),
            Some("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01")
        );

        let mut bytes = Vec::new();
        write_response(&mut bytes, &Response::text(409, "only 1 pot left")).unwrap();
        let back = read_response(&mut &bytes[..]).unwrap();
        assert_eq!((back.status, back.body.as_str()), (409, "only 1 pot left"));

        let mut evil = Headers::new();
        evil.add("tracestate", "a=1\r\nx-injected: 1");
        let mut bytes = Vec::new();
        assert!(write_request(&mut bytes, &Request::post("/", evil, ""), "h").is_err());
        assert!(bytes.is_empty());
    }
}
