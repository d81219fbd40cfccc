//! A scriptable OTLP/HTTP receiver on 127.0.0.1 for the exporter's tests.
//!
//! It records every request (with the number of the connection it came
//! on) and answers each with the next [`Reply`] of its script, then with
//! the script's last reply once the others are used up (a plain `200` if
//! the script is empty). Bodies are kept raw: decoding them is the test's
//! business. Std only (and rustls, for [`Server::start_tls`] with the `tls`
//! feature), so that unit and integration tests can both include it by
//! `#[path]`. Every wait is bounded, and dropping the server stops its
//! threads.

use std::collections::VecDeque;
use std::io::{ErrorKind, Read, Write};
use std::net::{Shutdown, SocketAddr, TcpListener, TcpStream};
use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
use std::sync::{Arc, Condvar, Mutex};
use std::thread::{self, JoinHandle};
use std::time::{Duration, Instant};

/// What the server does with one request.
#[derive(Clone, Debug)]
pub enum Reply {
    /// A status, headers and a body; `Content-Length` is added unless the
    /// headers have one or a `Transfer-Encoding`.
    Answer {
        status: u16,
        headers: Vec<(String, String)>,
        body: Vec<u8>,
    },
    /// These bytes exactly, whatever they are.
    Raw(Vec<u8>),
    /// Waits, then replies.
    After(Duration, Box<Reply>),
    /// Reads the request and never answers; the connection stays open
    /// until the client leaves or the server stops.
    NeverAnswer,
    /// Reads the request and closes the connection without a word.
    Close,
    /// The reply, then, after a while, these bytes unasked on the same
    /// connection (a late second answer, say).
    FollowedBy(Box<Reply>, Duration, Vec<u8>),
}

impl Reply {
    pub fn status(status: u16) -> Reply {
        Reply::Answer {
            status,
            headers: Vec::new(),
            body: Vec::new(),
        }
    }

    pub fn ok() -> Reply {
        Reply::status(200)
    }

    pub fn header(mut self, name: &str, value: &str) -> Reply {
        if let Reply::Answer { headers, .. } = &mut self {
            headers.push((name.to_string(), value.to_string()));
        }
        self
    }

    pub fn body(mut self, bytes: impl Into<Vec<u8>>) -> Reply {
        if let Reply::Answer { body, .. } = &mut self {
            *body = bytes.into();
        }
        self
    }

    pub fn after(self, delay: Duration) -> Reply {
        Reply::After(delay, Box::new(self))
    }

    pub fn followed_by(self, delay: Duration, bytes: impl Into<Vec<u8>>) -> Reply {
        Reply::FollowedBy(Box::new(self), delay, bytes.into())
    }
}

/// One request as received.
#[derive(Clone, Debug)]
pub struct Received {
    pub method: String,
    pub path: String,
    /// Names as sent, in order.
    pub headers: Vec<(String, String)>,
    pub body: Vec<u8>,
    /// 1 for the first connection accepted, 2 for the next...
    pub connection: usize,
    pub at: Instant,
}

impl Received {
    /// The first value of a header, by case-insensitive name.
    pub fn header(&self, name: &str) -> Option<&str> {
        self.headers
            .iter()
            .find(|(n, _)| n.eq_ignore_ascii_case(name))
            .map(|(_, v)| v.as_str())
    }
}

struct State {
    script: Mutex<VecDeque<Reply>>,
    requests: Mutex<Vec<Received>>,
    arrived: Condvar,
    connections: AtomicUsize,
    /// TLS handshakes completed.
    handshakes: AtomicUsize,
    /// Written as soon as a connection is accepted, which is then closed.
    greeting: Mutex<Option<Vec<u8>>>,
    stop: AtomicBool,
}

pub struct Server {
    address: SocketAddr,
    state: Arc<State>,
    acceptor: Option<JoinHandle<()>>,
    secure: bool,
}

/// The path of a TLS fixture of `tests/support/tls` (made by its
/// `make.sh`).
#[allow(dead_code)]
pub fn tls_fixture(name: &str) -> String {
    format!("{}/tests/support/tls/{}", env!("CARGO_MANIFEST_DIR"), name)
}

#[cfg(feature = "tls")]
type TlsConfig = Arc<rustls::ServerConfig>;
#[cfg(not(feature = "tls"))]
type TlsConfig = std::convert::Infallible;

/// One connection of the server's: plain, or TLS over it.
enum Conn {
    Plain(TcpStream),
    #[cfg(feature = "tls")]
    Tls(Box<rustls::StreamOwned<rustls::ServerConnection, TcpStream>>),
}

impl Conn {
    fn tcp(&self) -> &TcpStream {
        match self {
            Conn::Plain(tcp) => tcp,
            #[cfg(feature = "tls")]
            Conn::Tls(tls) => &tls.sock,
        }
    }

    fn handshake_done(&self) -> bool {
        match self {
            Conn::Plain(_) => false,
            #[cfg(feature = "tls")]
            Conn::Tls(tls) => !tls.conn.is_handshaking(),
        }
    }
}

impl Read for Conn {
    fn read(&mut self, out: &mut [u8]) -> std::io::Result<usize> {
        match self {
            Conn::Plain(tcp) => tcp.read(out),
            #[cfg(feature = "tls")]
            Conn::Tls(tls) => tls.read(out),
        }
    }
}

impl Write for Conn {
    fn write(&mut self, bytes: &[u8]) -> std::io::Result<usize> {
        match self {
            Conn::Plain(tcp) => tcp.write(bytes),
            #[cfg(feature = "tls")]
            Conn::Tls(tls) => tls.write(bytes),
        }
    }

    fn flush(&mut self) -> std::io::Result<()> {
        match self {
            Conn::Plain(tcp) => tcp.flush(),
            #[cfg(feature = "tls")]
            Conn::Tls(tls) => tls.flush(),
        }
    }
}

/// What a TLS server presents: fixture names of its certificate chain and
/// key, and of the CAs whose client certificates it requires (none: it
/// asks for none).
#[cfg(feature = "tls")]
#[allow(dead_code)]
pub struct Identity<'a> {
    pub certificate: &'a str,
    pub key: &'a str,
    pub client_ca: Option<&'a str>,
}

#[cfg(feature = "tls")]
#[allow(dead_code)]
fn server_config(identity: &Identity<'_>) -> Arc<rustls::ServerConfig> {
    use rustls::pki_types::pem::PemObject;
    use rustls::pki_types::{CertificateDer, PrivateKeyDer};
    #[allow(deprecated)]
    let provider = Arc::new(rustls::crypto::ring::default_provider());
    let chain = CertificateDer::pem_file_iter(tls_fixture(identity.certificate))
        .unwrap()
        .collect::<Result<Vec<_>, _>>()
        .unwrap();
    let key = PrivateKeyDer::from_pem_file(tls_fixture(identity.key)).unwrap();
    let builder = rustls::ServerConfig::builder_with_provider(provider.clone())
        .with_safe_default_protocol_versions()
        .unwrap();
    let builder = match identity.client_ca {
        None => builder.with_no_client_auth(),
        Some(ca) => {
            let mut roots = rustls::RootCertStore::empty();
            for cert in CertificateDer::pem_file_iter(tls_fixture(ca)).unwrap() {
                roots.add(cert.unwrap()).unwrap();
            }
            let verifier = rustls::server::WebPkiClientVerifier::builder_with_provider(
                Arc::new(roots),
                provider,
            )
            .build()
            .unwrap();
            builder.with_client_cert_verifier(verifier)
        }
    };
    Arc::new(builder.with_single_cert(chain, key).unwrap())
}

impl Server {
    /// Listens on an ephemeral port of 127.0.0.1.
    pub fn start(script: Vec<Reply>) -> Server {
        Server::listen(script, None)
    }

    /// Listens on an ephemeral port of 127.0.0.1, speaking TLS as
    /// `identity` says.
    #[cfg(feature = "tls")]
    #[allow(dead_code)]
    pub fn start_tls(script: Vec<Reply>, identity: &Identity<'_>) -> Server {
        Server::listen(script, Some(server_config(identity)))
    }

    fn listen(script: Vec<Reply>, tls: Option<TlsConfig>) -> Server {
        let secure = tls.is_some();
        let listener = TcpListener::bind("127.0.0.1:0").expect("bind 127.0.0.1:0");
        let address = listener.local_addr().expect("local address");
        let state = Arc::new(State {
            script: Mutex::new(script.into()),
            requests: Mutex::new(Vec::new()),
            arrived: Condvar::new(),
            connections: AtomicUsize::new(0),
            handshakes: AtomicUsize::new(0),
            greeting: Mutex::new(None),
            stop: AtomicBool::new(false),
        });
        let for_acceptor = state.clone();
        let acceptor = thread::spawn(move || {
            for stream in listener.incoming() {
                if for_acceptor.stop.load(Ordering::SeqCst) {
                    break;
                }
                let stream = match stream {
                    Ok(stream) => stream,
                    Err(_) => continue,
                };
                let number = for_acceptor.connections.fetch_add(1, Ordering::SeqCst) + 1;
                let state = for_acceptor.clone();
                // Short reads, so that a stopping server is noticed.
                let _ = stream.set_read_timeout(Some(Duration::from_millis(20)));
                let conn = match &tls {
                    None => Conn::Plain(stream),
                    #[cfg(feature = "tls")]
                    Some(config) => {
                        let session = rustls::ServerConnection::new(config.clone()).unwrap();
                        Conn::Tls(Box::new(rustls::StreamOwned::new(session, stream)))
                    }
                    #[cfg(not(feature = "tls"))]
                    Some(never) => match *never {},
                };
                thread::spawn(move || serve(conn, number, &state));
            }
        });
        Server {
            address,
            state,
            acceptor: Some(acceptor),
            secure,
        }
    }

    /// `http://127.0.0.1:PORT` (`https://` for a TLS server).
    pub fn base_url(&self) -> String {
        let scheme = if self.secure { "https" } else { "http" };
        format!("{}://{}", scheme, self.address)
    }

    /// From now on, answers every connection at once with `bytes`,
    /// whatever it sends, and closes it; nothing is recorded.
    #[allow(dead_code)]
    pub fn answering_at_once(self, bytes: &[u8]) -> Server {
        *self.state.greeting.lock().unwrap() = Some(bytes.to_vec());
        self
    }

    /// TLS handshakes completed so far.
    #[allow(dead_code)]
    pub fn handshakes(&self) -> usize {
        self.state.handshakes.load(Ordering::SeqCst)
    }

    pub fn port(&self) -> u16 {
        self.address.port()
    }

    pub fn requests(&self) -> Vec<Received> {
        self.state.requests.lock().unwrap().clone()
    }

    /// Connections accepted so far.
    pub fn connections(&self) -> usize {
        self.state.connections.load(Ordering::SeqCst)
    }

    /// Waits until `count` requests have come or `timeout` passes, and
    /// returns those there are.
    pub fn wait_for_requests(&self, count: usize, timeout: Duration) -> Vec<Received> {
        let deadline = Instant::now() + timeout;
        let mut requests = self.state.requests.lock().unwrap();
        while requests.len() < count {
            let now = Instant::now();
            if now >= deadline {
                break;
            }
            requests = self
                .state
                .arrived
                .wait_timeout(requests, deadline - now)
                .unwrap()
                .0;
        }
        requests.clone()
    }
}

impl Drop for Server {
    fn drop(&mut self) {
        self.state.stop.store(true, Ordering::SeqCst);
        // Wake the blocking accept.
        let _ = TcpStream::connect_timeout(&self.address, Duration::from_secs(1));
        if let Some(acceptor) = self.acceptor.take() {
            let _ = acceptor.join();
        }
    }
}

/// A port of 127.0.0.1 nothing listens on, for a collector that is down.
///
/// It is taken below the range the system hands out for port 0: a port
/// from that range, once released, can go to the next [`Server`] that a
/// test running beside starts, whose script would then answer this test's
/// retries (and count them as its own requests).
pub fn unused_port() -> u16 {
    let (low, high) = handed_out_ports();
    // Spread the processes that run at once over the range.
    let start = 10_000 + (std::process::id() % 5_000) as u16 * 4;
    let candidates = (start..u16::MAX).chain(1_024..start);
    for port in candidates.filter(|p| !(low..=high).contains(p)) {
        if TcpListener::bind(("127.0.0.1", port)).is_ok() {
            return port;
        }
    }
    panic!("no port of 127.0.0.1 outside {}-{} is free", low, high);
}

/// The range of ports the system picks from for port 0 (Linux's default
/// where it cannot be read).
fn handed_out_ports() -> (u16, u16) {
    std::fs::read_to_string("/proc/sys/net/ipv4/ip_local_port_range")
        .ok()
        .and_then(|text| {
            let mut bounds = text.split_whitespace().map(|n| n.parse::<u16>());
            match (bounds.next(), bounds.next()) {
                (Some(Ok(low)), Some(Ok(high))) => Some((low, high)),
                _ => None,
            }
        })
        .unwrap_or((32_768, 60_999))
}

/// Serves one connection: requests one after the other, each answered by
/// the next reply of the script.
fn serve(mut stream: Conn, number: usize, state: &State) {
    serve_requests(&mut stream, number, state);
    #[cfg(feature = "tls")]
    if let Conn::Tls(tls) = &mut stream {
        linger(&mut tls.sock);
    }
}

/// Closes a TLS connection gently: what the client sent and nobody read
/// would make the close a reset, which can reach the client before the
/// alert that says why (a refused client certificate, say).
#[cfg(feature = "tls")]
fn linger(tcp: &mut TcpStream) {
    let _ = tcp.shutdown(Shutdown::Write);
    let until = Instant::now() + Duration::from_millis(500);
    let mut sink = [0u8; 4096];
    while Instant::now() < until {
        match tcp.read(&mut sink) {
            Ok(0) => return,
            Ok(_) => {}
            Err(e) if is_timeout(&e) => {}
            Err(_) => return,
        }
    }
}

fn serve_requests(stream: &mut Conn, number: usize, state: &State) {
    let greeting = state.greeting.lock().unwrap().clone();
    if let Some(bytes) = greeting {
        let _ = stream.write_all(&bytes);
        let _ = stream.tcp().shutdown(Shutdown::Both);
        return;
    }
    let mut pending = Vec::new();
    let mut handshake_counted = false;
    loop {
        let request = read_request(stream, &mut pending, state);
        if !handshake_counted && stream.handshake_done() {
            handshake_counted = true;
            state.handshakes.fetch_add(1, Ordering::SeqCst);
        }
        let request = match request {
            Some(request) => request,
            None => return,
        };
        let reply = {
            let mut script = state.script.lock().unwrap();
            if script.len() > 1 {
                script.pop_front().unwrap()
            } else {
                script.front().cloned().unwrap_or_else(Reply::ok)
            }
        };
        {
            let mut requests = state.requests.lock().unwrap();
            requests.push(Received {
                connection: number,
                ..request
            });
            state.arrived.notify_all();
        }
        if !act(stream, reply, state) {
            return;
        }
    }
}

/// Carries out a reply; false when the connection is done with.
fn act(stream: &mut Conn, reply: Reply, state: &State) -> bool {
    match reply {
        Reply::Answer {
            status,
            headers,
            body,
        } => {
            let mut head = format!("HTTP/1.1 {} {}\r\n", status, reason(status));
            let framed = headers.iter().any(|(n, _)| {
                n.eq_ignore_ascii_case("content-length")
                    || n.eq_ignore_ascii_case("transfer-encoding")
            });
            let closes = headers.iter().any(|(n, v)| {
                n.eq_ignore_ascii_case("connection") && v.eq_ignore_ascii_case("close")
            });
            for (name, value) in &headers {
                head.push_str(&format!("{}: {}\r\n", name, value));
            }
            if !framed {
                head.push_str(&format!("Content-Length: {}\r\n", body.len()));
            }
            head.push_str("\r\n");
            let mut bytes = head.into_bytes();
            bytes.extend_from_slice(&body);
            stream
                .write_all(&bytes)
                .and_then(|()| stream.flush())
                .is_ok()
                && !closes
        }
        Reply::Raw(bytes) => stream
            .write_all(&bytes)
            .and_then(|()| stream.flush())
            .is_ok(),
        Reply::After(delay, reply) => sleep(delay, state) && act(stream, *reply, state),
        Reply::FollowedBy(reply, delay, bytes) => {
            act(stream, *reply, state)
                && sleep(delay, state)
                && stream
                    .write_all(&bytes)
                    .and_then(|()| stream.flush())
                    .is_ok()
        }
        Reply::NeverAnswer => {
            let mut sink = [0u8; 4096];
            while !state.stop.load(Ordering::SeqCst) {
                match stream.read(&mut sink) {
                    Ok(0) => break,
                    Ok(_) => {}
                    Err(e) if is_timeout(&e) => {}
                    Err(_) => break,
                }
            }
            false
        }
        Reply::Close => {
            let _ = stream.tcp().shutdown(Shutdown::Both);
            false
        }
    }
}

/// Waits `delay`; false if the server stops meanwhile.
fn sleep(delay: Duration, state: &State) -> bool {
    let until = Instant::now() + delay;
    while Instant::now() < until {
        if state.stop.load(Ordering::SeqCst) {
            return false;
        }
        thread::sleep(Duration::from_millis(5).min(until - Instant::now()));
    }
    true
}

/// Reads one request (head and `Content-Length` body); `None` when the
/// client closed the connection, it failed, or the server is stopping.
fn read_request(stream: &mut Conn, pending: &mut Vec<u8>, state: &State) -> Option<Received> {
    let head_end = loop {
        if let Some(at) = find(pending, b"\r\n\r\n") {
            break at + 4;
        }
        if pending.len() > 64 << 10 || !fill(stream, pending, state) {
            return None;
        }
    };
    let head = String::from_utf8_lossy(&pending[..head_end]).into_owned();
    let mut lines = head.split("\r\n");
    let mut request_line = lines.next()?.split(' ');
    let method = request_line.next()?.to_string();
    let path = request_line.next()?.to_string();
    let headers: Vec<(String, String)> = lines
        .filter(|l| !l.is_empty())
        .filter_map(|l| {
            let (name, value) = l.split_once(':')?;
            Some((name.to_string(), value.trim().to_string()))
        })
        .collect();
    let length = headers
        .iter()
        .find(|(n, _)| n.eq_ignore_ascii_case("content-length"))
        .and_then(|(_, v)| v.parse::<usize>().ok())
        .unwrap_or(0);
    while pending.len() < head_end + length {
        if !fill(stream, pending, state) {
            return None;
        }
    }
    let body = pending[head_end..head_end + length].to_vec();
    pending.drain(..head_end + length);
    Some(Received {
        method,
        path,
        headers,
        body,
        connection: 0,
        at: Instant::now(),
    })
}

fn fill(stream: &mut Conn, pending: &mut Vec<u8>, state: &State) -> bool {
    let mut chunk = [0u8; 64 << 10];
    loop {
        if state.stop.load(Ordering::SeqCst) {
            return false;
        }
        match stream.read(&mut chunk) {
            Ok(0) => return false,
            Ok(n) => {
                pending.extend_from_slice(&chunk[..n]);
                return true;
            }
            Err(e) if is_timeout(&e) || e.kind() == ErrorKind::Interrupted => {}
            Err(_) => return false,
        }
    }
}

fn find(haystack: &[u8], needle: &[u8]) -> Option<usize> {
    haystack.windows(needle.len()).position(|w| w == needle)
}

fn is_timeout(e: &std::io::Error) -> bool {
    matches!(e.kind(), ErrorKind::WouldBlock | ErrorKind::TimedOut)
}

fn reason(status: u16) -> &'static str {
    match status {
        200 => "OK",
        204 => "No Content",
        400 => "Bad Request",
        401 => "Unauthorized",
        404 => "Not Found",
        413 => "Payload Too Large",
        429 => "Too Many Requests",
        500 => "Internal Server Error",
        502 => "Bad Gateway",
        503 => "Service Unavailable",
        504 => "Gateway Timeout",
        _ => "Whatever",
    }
}
