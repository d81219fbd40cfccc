//! A minimal HTTP/1.1 client for the exporter's thread: `POST` only, one
//! kept-alive connection per collector host (TLS over it for `https://`),
//! every step bounded by the request's deadline, name resolution included.

use std::fmt;
use std::io::{self, ErrorKind, Read, Write};
use std::net::TcpStream;
use std::time::{Duration, Instant};

use crate::otlp::settings::read::Headers;
use crate::otlp::transport::connection::{Stream, TlsClient};
use crate::otlp::transport::endpoint::Endpoint;
use crate::otlp::transport::http_response::{read_response, ReadError, Response, ResponseError};
use crate::otlp::transport::resolve::Resolver;

const USER_AGENT: &str = concat!("ferrow/", env!("CARGO_PKG_VERSION"));

/// One request to send.
pub(crate) struct Request<'a> {
    pub(crate) endpoint: &'a Endpoint,
    pub(crate) content_type: &'static str,
    /// `Content-Encoding` (`gzip`), when the body is compressed.
    pub(crate) content_encoding: Option<&'static str>,
    pub(crate) headers: &'a Headers,
    pub(crate) body: &'a [u8],
    /// The trust for an `https://` endpoint.
    pub(crate) tls: Option<&'a TlsClient>,
    /// When the whole exchange (connecting, writing, reading) must be over.
    pub(crate) deadline: Instant,
    /// An earlier end that may come up while the request is under way
    /// (the exporter's shutdown), asked again every [`POLL`].
    pub(crate) cutoff: &'a dyn Fn() -> Option<Instant>,
}

impl Request<'_> {
    fn deadline_now(&self) -> Instant {
        match (self.cutoff)() {
            Some(cutoff) => cutoff.min(self.deadline),
            None => self.deadline,
        }
    }

    /// The time left before the deadline as it is now; `None` once it
    /// has passed.
    fn time_left(&self) -> Option<Duration> {
        remaining(self.deadline_now())
    }
}

/// How long one blocking read or write waits before the cutoff is looked
/// at again.
pub(crate) const POLL: Duration = Duration::from_millis(50);

/// Why a request got no usable answer.
#[derive(Debug)]
pub(crate) enum SendError {
    /// The host name did not resolve.
    Resolve(io::Error),
    /// No address of the host accepted a connection.
    Connect(io::Error),
    /// Writing the request failed.
    Write(io::Error),
    /// The connection closed before the first byte of an answer.
    ClosedWithoutAnswer,
    /// Reading the answer failed or timed out.
    Read(io::Error),
    /// The deadline passed before the answer was complete.
    TimedOut,
    /// An answer came, but not a readable one.
    Malformed(ResponseError),
    /// The TLS session failed (a certificate refused, a handshake or
    /// record that went wrong): the cause, in words. Trying again at once
    /// would fail the same way.
    Tls(String),
}

impl SendError {
    /// Whether the collector may simply not have been there or busy, so
    /// that the same request can be tried again later. A malformed answer
    /// is not: the request may well have been taken.
    pub(crate) fn is_retryable(&self) -> bool {
        !matches!(self, SendError::Malformed(_) | SendError::Tls(_))
    }
}

impl fmt::Display for SendError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            SendError::Resolve(e) => write!(f, "cannot resolve the host name: {}", describe(e)),
            SendError::Connect(e) => write!(f, "{}", describe(e)),
            SendError::Write(e) => write!(f, "sending the request failed: {}", describe(e)),
            SendError::ClosedWithoutAnswer => {
                f.write_str("the connection closed without an answer")
            }
            SendError::Read(e) => write!(f, "reading the answer failed: {}", describe(e)),
            SendError::TimedOut => f.write_str("no answer in time"),
            SendError::Malformed(e) => write!(f, "{}", e),
            SendError::Tls(cause) => f.write_str(cause),
        }
    }
}

/// The words of an I/O error without the OS's error number.
fn describe(e: &io::Error) -> String {
    match e.kind() {
        ErrorKind::ConnectionRefused => "connection refused".into(),
        ErrorKind::ConnectionReset => "connection reset".into(),
        ErrorKind::ConnectionAborted => "connection aborted".into(),
        ErrorKind::TimedOut | ErrorKind::WouldBlock => "timed out".into(),
        ErrorKind::BrokenPipe => "the connection was closed".into(),
        _ => e.to_string(),
    }
}

/// Open connections, one per host, port, scheme and TLS settings.
#[derive(Default)]
pub(crate) struct Client {
    connections: Vec<Connection>,
    /// Connections opened so far (each with its one TLS handshake, for
    /// https), for tests and reports.
    opened: u64,
    resolver: Resolver,
}

struct Connection {
    host: String,
    port: u16,
    secure: bool,
    /// The trust and client identity it was made with: a signal with
    /// other TLS settings (another client certificate) needs its own.
    tls: Option<TlsClient>,
    stream: Stream,
}

impl Client {
    pub(crate) fn new() -> Client {
        Client::default()
    }

    /// A client whose name lookups are `lookup`'s.
    #[cfg(test)]
    pub(crate) fn with_lookup(lookup: crate::otlp::transport::resolve::Lookup) -> Client {
        Client {
            resolver: Resolver::with_lookup(lookup),
            ..Client::default()
        }
    }

    pub(crate) fn connections_opened(&self) -> u64 {
        self.opened
    }

    /// Sends `request` and reads the answer. A request that fails on a
    /// reused connection before any answer (the server had closed it in
    /// between) is sent again at once on a fresh one.
    pub(crate) fn send(&mut self, request: &Request<'_>) -> Result<Response, SendError> {
        let endpoint = request.endpoint;
        if let Some(mut reused) = self.take_connection(endpoint, request.tls) {
            match exchange(&mut reused.stream, request) {
                Ok(response) => {
                    self.keep(reused, &response);
                    return Ok(response);
                }
                Err(failure) if failure.before_any_answer => {}
                Err(failure) => return Err(failure.error),
            }
        }
        let mut fresh = self.connect(request)?;
        let response = exchange(&mut fresh.stream, request).map_err(|f| f.error)?;
        self.keep(fresh, &response);
        Ok(response)
    }

    /// Closes every connection.
    pub(crate) fn close_all(&mut self) {
        self.connections.clear();
    }

    fn keep(&mut self, connection: Connection, response: &Response) {
        if response.keep_alive {
            self.connections.push(connection);
        }
    }

    /// The open connection to the endpoint's host, unless the server has
    /// closed it (or sent something unasked) while it was idle.
    fn take_connection(
        &mut self,
        endpoint: &Endpoint,
        tls: Option<&TlsClient>,
    ) -> Option<Connection> {
        let at = self.connections.iter().position(|c| {
            c.port == endpoint.port
                && c.secure == endpoint.secure
                && c.host == endpoint.host
                && c.tls.as_ref() == tls
        })?;
        let mut connection = self.connections.swap_remove(at);
        if connection.stream.is_idle_and_open() {
            Some(connection)
        } else {
            None
        }
    }

    fn connect(&mut self, request: &Request<'_>) -> Result<Connection, SendError> {
        let endpoint = request.endpoint;
        let time_left = || request.time_left();
        let addresses = self
            .resolver
            .resolve(&endpoint.host, endpoint.port, &time_left, POLL)
            .map_err(SendError::Resolve)?;
        let mut last_error = io::Error::new(ErrorKind::NotFound, "the host has no address");
        for address in addresses {
            let remaining = match request.time_left() {
                Some(remaining) => remaining,
                None => return Err(SendError::TimedOut),
            };
            match TcpStream::connect_timeout(&address, remaining) {
                Ok(tcp) => {
                    // The request goes out in two writes (head, body); do
                    // not let the second wait for the first's ACK.
                    let _ = tcp.set_nodelay(true);
                    self.opened += 1;
                    return Ok(Connection {
                        host: endpoint.host.clone(),
                        port: endpoint.port,
                        secure: endpoint.secure,
                        tls: request.tls.cloned(),
                        stream: secure(request, tcp)?,
                    });
                }
                Err(e) => last_error = e,
            }
        }
        Err(SendError::Connect(last_error))
    }
}

/// The connection as the endpoint wants it: TLS for https (its handshake
/// done here, once per connection), plain otherwise.
fn secure(request: &Request<'_>, tcp: TcpStream) -> Result<Stream, SendError> {
    if !request.endpoint.secure {
        return Ok(Stream::Plain(tcp));
    }
    match request.tls {
        #[cfg(feature = "tls")]
        Some(tls) => {
            use crate::otlp::transport::tls::HandshakeError;
            let time_left = || request.time_left();
            match tls.connect(&request.endpoint.host, tcp, &time_left) {
                Ok(stream) => Ok(Stream::Tls(Box::new(stream))),
                Err(HandshakeError::TimedOut) => Err(SendError::TimedOut),
                Err(HandshakeError::Tls(cause)) => Err(SendError::Tls(cause)),
            }
        }
        #[cfg(not(feature = "tls"))]
        Some(never) => match *never {},
        // The settings give every https endpoint its trust; none here is a
        // mistake of the caller's, not the server's.
        None => Err(SendError::Tls("no TLS settings for this endpoint".into())),
    }
}

/// A failed exchange; on a reused connection, one that failed before any
/// answer came means the server had closed it, and is worth one more try
/// on a fresh connection.
struct Failure {
    error: SendError,
    before_any_answer: bool,
}

impl Failure {
    fn new(error: SendError, before_any_answer: bool) -> Failure {
        Failure {
            error,
            before_any_answer,
        }
    }
}

fn exchange(stream: &mut Stream, request: &Request<'_>) -> Result<Response, Failure> {
    let head = request_head(request);
    let mut stream = Bounded { stream, request };
    let written = stream
        .write_all(head.as_bytes())
        .and_then(|()| stream.write_all(request.body))
        .and_then(|()| stream.flush());
    if let Err(e) = written {
        if let Some(cause) = tls_cause(&e) {
            return Err(Failure::new(SendError::Tls(cause), false));
        }
        return Err(if is_timeout(&e) {
            Failure::new(SendError::TimedOut, false)
        } else {
            let closed = is_closed(&e);
            Failure::new(SendError::Write(e), closed)
        });
    }
    read_response(&mut stream).map_err(|e| match e {
        ReadError::ClosedWithoutAnswer => Failure::new(SendError::ClosedWithoutAnswer, true),
        ReadError::Io { error, .. } if is_timeout(&error) => {
            Failure::new(SendError::TimedOut, false)
        }
        ReadError::Io { error, .. } if tls_cause(&error).is_some() => {
            Failure::new(SendError::Tls(tls_cause(&error).unwrap_or_default()), false)
        }
        ReadError::Io {
            error,
            received_any,
        } => {
            let closed = !received_any && is_closed(&error);
            Failure::new(SendError::Read(error), closed)
        }
        ReadError::Malformed(e) => Failure::new(SendError::Malformed(e), false),
    })
}

/// The TLS failure behind an I/O error (a refused client certificate
/// shows only when the answer is read, in TLS 1.3), if it is one.
fn tls_cause(_e: &io::Error) -> Option<String> {
    #[cfg(feature = "tls")]
    return crate::otlp::transport::tls::tls_cause(_e);
    #[cfg(not(feature = "tls"))]
    None
}

/// Errors that mean the other side closed or reset the connection.
fn is_closed(e: &io::Error) -> bool {
    matches!(
        e.kind(),
        ErrorKind::BrokenPipe | ErrorKind::ConnectionReset | ErrorKind::ConnectionAborted
    )
}

fn request_head(request: &Request<'_>) -> String {
    let endpoint = request.endpoint;
    let mut head = format!(
        "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n",
        endpoint.path,
        endpoint.authority,
        request.content_type,
        request.body.len()
    );
    if let Some(encoding) = request.content_encoding {
        head.push_str("Content-Encoding: ");
        head.push_str(encoding);
        head.push_str("\r\n");
    }
    if request.headers.get("user-agent").is_none() {
        head.push_str("User-Agent: ");
        head.push_str(USER_AGENT);
        head.push_str("\r\n");
    }
    for (name, value) in request.headers.iter() {
        head.push_str(name);
        head.push_str(": ");
        head.push_str(value);
        head.push_str("\r\n");
    }
    head.push_str("\r\n");
    head
}

fn remaining(deadline: Instant) -> Option<Duration> {
    let left = deadline.checked_duration_since(Instant::now())?;
    if left.is_zero() {
        None
    } else {
        Some(left)
    }
}

fn is_timeout(e: &io::Error) -> bool {
    matches!(e.kind(), ErrorKind::TimedOut | ErrorKind::WouldBlock)
}

/// The connection, each read and write bounded by the request's deadline
/// (so that a server sending a byte now and then cannot hold the exporter
/// past it) and by its cutoff.
struct Bounded<'a, 'r> {
    stream: &'a mut Stream,
    request: &'a Request<'r>,
}

impl Bounded<'_, '_> {
    /// Runs `io` in waits of at most [`POLL`] until it does something or
    /// the deadline (as it is now) passes.
    fn bounded<T>(
        &mut self,
        mut io: impl FnMut(&mut Stream) -> io::Result<T>,
        set_timeout: fn(&TcpStream, Option<Duration>) -> io::Result<()>,
    ) -> io::Result<T> {
        loop {
            let left = remaining(self.request.deadline_now())
                .ok_or_else(|| io::Error::from(ErrorKind::TimedOut))?;
            set_timeout(self.stream.tcp(), Some(left.min(POLL)))?;
            match io(self.stream) {
                Err(e) if is_timeout(&e) => continue,
                other => return other,
            }
        }
    }
}

impl Read for Bounded<'_, '_> {
    fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
        self.bounded(|s| s.read(out), TcpStream::set_read_timeout)
    }
}

impl Write for Bounded<'_, '_> {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.bounded(|s| s.write(bytes), TcpStream::set_write_timeout)
    }

    fn flush(&mut self) -> io::Result<()> {
        // TLS may hold records back until a flush writes them.
        self.bounded(|s| s.flush(), TcpStream::set_write_timeout)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::otlp::transport::endpoint::parse_http_url;

    #[test]
    fn the_request_head_carries_framing_agent_and_configured_headers() {
        let endpoint = parse_http_url("http://[::1]:4318/v1/traces?x=1").unwrap();
        let mut headers = Headers::default();
        headers.set("Authorization", "Bearer abc").unwrap();
        let request = Request {
            endpoint: &endpoint,
            content_type: "application/x-protobuf",
            content_encoding: None,
            headers: &headers,
            body: b"12345",
            tls: None,
            deadline: Instant::now(),
            cutoff: &|| None,
        };
        assert_eq!(
            request_head(&request),
            format!(
                "POST /v1/traces?x=1 HTTP/1.1\r\nHost: [::1]:4318\r\n\
                 Content-Type: application/x-protobuf\r\nContent-Length: 5\r\n\
                 User-Agent: ferrow/{}\r\nAuthorization: Bearer abc\r\n\r\n",
                env!("CARGO_PKG_VERSION")
            )
        );
        let mut own_agent = headers.clone();
        own_agent.set("user-agent", "mine/1").unwrap();
        let request = Request {
            headers: &own_agent,
            ..request
        };
        let head = request_head(&request);
        assert!(!head.contains("ferrow/"), "{}", head);
        assert!(head.contains("\r\nuser-agent: mine/1\r\n"), "{}", head);
    }
}
