//! TLS for `https://` collectors (feature `tls`): rustls with its `ring`
//! provider, the server's certificate always checked against the trusted
//! CAs and the endpoint's host name (or IP address).
//!
//! Trust comes from `OTEL_EXPORTER_OTLP_CERTIFICATE` (a PEM file of CA
//! certificates, then the only ones trusted) or else the system's store;
//! `OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE` and `..._CLIENT_KEY` add a
//! client identity for mutual TLS. The files are read once, when the
//! settings are, so that a bad one is reported at setup. Nothing here can
//! turn verification off.

use std::fmt;
use std::io::{self, ErrorKind, Read, Write};
use std::net::TcpStream;
use std::sync::Arc;
use std::time::Duration;

use rustls::pki_types::pem::{self, PemObject};
use rustls::pki_types::{CertificateDer, PrivateKeyDer, ServerName};
use rustls::{AlertDescription, CertificateError, ClientConfig, ClientConnection, RootCertStore};

/// The files one signal's TLS settings name, each with the variable that
/// named it (for messages).
#[derive(Clone, Debug, Default, PartialEq, Eq)]
pub(crate) struct TlsFiles {
    /// CA certificates to trust instead of the system's store.
    pub(crate) certificate: Option<Named>,
    /// The client's certificate chain, for mutual TLS.
    pub(crate) client_certificate: Option<Named>,
    /// The client certificate's private key.
    pub(crate) client_key: Option<Named>,
}

/// A file's path and the variable it came from.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) struct Named {
    pub(crate) variable: String,
    pub(crate) path: String,
}

/// A ready client configuration, and the files it was made from.
#[derive(Clone)]
pub(crate) struct TlsClient {
    config: Arc<ClientConfig>,
    files: TlsFiles,
}

impl fmt::Debug for TlsClient {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("TlsClient")
            .field("files", &self.files)
            .finish()
    }
}

/// Made from the same files: the same trust.
impl PartialEq for TlsClient {
    fn eq(&self, other: &TlsClient) -> bool {
        self.files == other.files
    }
}

impl TlsClient {
    /// Reads the files (or the system's store) into a configuration; the
    /// error is a whole message naming the variable and the file.
    pub(crate) fn from_files(files: &TlsFiles) -> Result<TlsClient, String> {
        let roots = match &files.certificate {
            Some(named) => roots_from_file(named)?,
            None => system_roots()?,
        };
        // rustls marks ring's provider deprecated for lacking post-quantum
        // key exchange (aws-lc-rs has it, at the price of CMake and a
        // build several times as long); the classic groups it offers are
        // what collectors speak.
        #[allow(deprecated)]
        let provider = Arc::new(rustls::crypto::ring::default_provider());
        let builder = ClientConfig::builder_with_provider(provider)
            .with_safe_default_protocol_versions()
            .map_err(|e| format!("TLS cannot be set up: {}", e))?
            .with_root_certificates(roots);
        let config = match (&files.client_certificate, &files.client_key) {
            (None, None) => builder.with_no_client_auth(),
            (Some(cert), Some(key)) => {
                let chain = certificates_from_file(cert)?;
                let private_key = PrivateKeyDer::from_pem_file(&key.path)
                    .map_err(|e| file_problem(key, &pem_problem(&e, "private key")))?;
                builder
                    .with_client_auth_cert(chain, private_key)
                    .map_err(|e| {
                        format!(
                            "{} and {}: the client certificate and key cannot be used together: {}",
                            cert.variable, key.variable, e
                        )
                    })?
            }
            (Some(cert), None) => {
                return Err(format!(
                    "{}: a client certificate needs its key too (OTEL_EXPORTER_OTLP_CLIENT_KEY)",
                    cert.variable
                ))
            }
            (None, Some(key)) => {
                return Err(format!(
                    "{}: a client key needs its certificate too \
                     (OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE)",
                    key.variable
                ))
            }
        };
        Ok(TlsClient {
            config: Arc::new(config),
            files: files.clone(),
        })
    }

    /// The files it was made from.
    pub(crate) fn files(&self) -> &TlsFiles {
        &self.files
    }

    /// Starts a TLS session on `tcp` for `host` and completes its
    /// handshake, each wait bounded by what `remaining` says is left.
    pub(crate) fn connect(
        &self,
        host: &str,
        tcp: TcpStream,
        remaining: &dyn Fn() -> Option<Duration>,
    ) -> Result<TlsStream, HandshakeError> {
        let name = ServerName::try_from(host.to_string()).map_err(|_| {
            HandshakeError::Tls(format!(
                "{:?} cannot be checked against a certificate",
                host
            ))
        })?;
        let conn = ClientConnection::new(self.config.clone(), name)
            .map_err(|e| HandshakeError::Tls(describe(&e)))?;
        let mut stream = TlsStream { conn, tcp };
        while stream.conn.is_handshaking() {
            let left = remaining().ok_or(HandshakeError::TimedOut)?;
            let wait = Some(left.min(super::http::POLL));
            let _ = stream.tcp.set_read_timeout(wait);
            let _ = stream.tcp.set_write_timeout(wait);
            match stream.conn.complete_io(&mut stream.tcp) {
                Ok(_) => {}
                Err(e) if matches!(e.kind(), ErrorKind::WouldBlock | ErrorKind::TimedOut) => {}
                Err(e) if e.kind() == ErrorKind::Interrupted => {}
                Err(e) => return Err(HandshakeError::Tls(describe_io(&e))),
            }
        }
        Ok(stream)
    }
}

/// Why a handshake did not complete.
#[derive(Debug)]
pub(crate) enum HandshakeError {
    /// The deadline passed first.
    TimedOut,
    /// It failed: the cause, in words.
    Tls(String),
}

/// A TLS session over a TCP connection.
pub(crate) struct TlsStream {
    conn: ClientConnection,
    tcp: TcpStream,
}

impl TlsStream {
    /// The TCP connection underneath (for its timeouts).
    pub(crate) fn tcp(&self) -> &TcpStream {
        &self.tcp
    }

    /// Whether an idle kept-alive session is still usable: the records
    /// that came while it was idle (session tickets, say) are taken in,
    /// and any data, an alert or the end of the connection makes it unfit.
    pub(crate) fn is_idle_and_open(&mut self) -> bool {
        if self.tcp.set_nonblocking(true).is_err() {
            return false;
        }
        let idle = self.take_in_waiting_records();
        self.tcp.set_nonblocking(false).is_ok() && idle
    }

    fn take_in_waiting_records(&mut self) -> bool {
        // A peer sending without end must not keep the exporter here: a
        // few reads' worth decides.
        for _ in 0..16 {
            match self.conn.read_tls(&mut self.tcp) {
                Ok(0) => return false,
                Ok(_) => match self.conn.process_new_packets() {
                    Ok(state) if state.plaintext_bytes_to_read() > 0 => return false,
                    Ok(state) if state.peer_has_closed() => return false,
                    Ok(_) => {}
                    Err(_) => return false,
                },
                Err(e) if e.kind() == ErrorKind::WouldBlock => return true,
                Err(e) if e.kind() == ErrorKind::Interrupted => {}
                Err(_) => return false,
            }
        }
        false
    }
}

impl Read for TlsStream {
    fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
        match rustls::Stream::new(&mut self.conn, &mut self.tcp).read(out) {
            // A server that closes without a close_notify alert ends the
            // answer as a plain connection's end would (a body framed by
            // the close is the only thing it could cut short, and the
            // status has come by then).
            Err(e) if e.kind() == ErrorKind::UnexpectedEof => Ok(0),
            other => other,
        }
    }
}

impl Write for TlsStream {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        rustls::Stream::new(&mut self.conn, &mut self.tcp).write(bytes)
    }

    fn flush(&mut self) -> io::Result<()> {
        rustls::Stream::new(&mut self.conn, &mut self.tcp).flush()
    }
}

/// The TLS failure behind an I/O error, in words, if it is one.
pub(crate) fn tls_cause(e: &io::Error) -> Option<String> {
    let inner = e.get_ref()?.downcast_ref::<rustls::Error>()?;
    Some(describe(inner))
}

fn describe_io(e: &io::Error) -> String {
    if let Some(cause) = tls_cause(e) {
        return cause;
    }
    match e.kind() {
        ErrorKind::UnexpectedEof | ErrorKind::ConnectionReset | ErrorKind::BrokenPipe => {
            "the server closed the connection during the TLS handshake".to_string()
        }
        _ => format!("the TLS handshake failed: {}", e),
    }
}

/// A rustls error as the cause in a report line.
pub(crate) fn describe(e: &rustls::Error) -> String {
    use rustls::Error as E;
    match e {
        E::InvalidCertificate(cause) => describe_certificate(cause),
        E::AlertReceived(alert) => describe_alert(*alert),
        E::InvalidMessage(_) | E::InappropriateMessage { .. } => {
            "the server did not answer in TLS (is it plain http?)".to_string()
        }
        E::PeerIncompatible(why) => format!(
            "the TLS handshake failed: the server offers nothing this client accepts ({:?})",
            why
        ),
        E::NoCertificatesPresented => "the server presented no certificate".to_string(),
        other => format!("the TLS handshake failed: {}", other),
    }
}

fn describe_certificate(cause: &CertificateError) -> String {
    #[allow(deprecated)]
    let words = match cause {
        CertificateError::UnknownIssuer => {
            "server certificate not trusted: its issuer is not a trusted CA \
             (OTEL_EXPORTER_OTLP_CERTIFICATE names the CAs to trust)"
        }
        CertificateError::Expired => "server certificate expired",
        CertificateError::ExpiredContext { .. } => {
            return format!("server certificate expired ({})", cause)
        }
        CertificateError::NotValidYet => "server certificate not valid yet",
        CertificateError::NotValidYetContext { .. } => {
            return format!("server certificate not valid yet ({})", cause)
        }
        CertificateError::NotValidForName | CertificateError::NotValidForNameContext { .. } => {
            return format!("certificate not valid for this host name ({})", cause)
        }
        CertificateError::Revoked => "server certificate revoked",
        CertificateError::BadSignature => "server certificate's signature does not verify",
        _ => return format!("server certificate refused: {}", cause),
    };
    words.to_string()
}

fn describe_alert(alert: AlertDescription) -> String {
    let why = match alert {
        AlertDescription::CertificateRequired => {
            "it requires a client certificate (OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE and \
             OTEL_EXPORTER_OTLP_CLIENT_KEY)"
                .to_string()
        }
        AlertDescription::BadCertificate
        | AlertDescription::UnknownCA
        | AlertDescription::CertificateUnknown
        | AlertDescription::UnsupportedCertificate
        | AlertDescription::CertificateExpired => {
            format!("it refused the client certificate ({:?})", alert)
        }
        other => format!("alert {:?}", other),
    };
    format!("the server ended the TLS handshake: {}", why)
}

fn roots_from_file(named: &Named) -> Result<RootCertStore, String> {
    let mut roots = RootCertStore::empty();
    for certificate in certificates_from_file(named)? {
        roots
            .add(certificate)
            .map_err(|e| file_problem(named, &format!("a CA certificate is unusable: {}", e)))?;
    }
    Ok(roots)
}

fn certificates_from_file(named: &Named) -> Result<Vec<CertificateDer<'static>>, String> {
    let iter = CertificateDer::pem_file_iter(&named.path)
        .map_err(|e| file_problem(named, &pem_problem(&e, "certificate")))?;
    let certificates = iter
        .collect::<Result<Vec<_>, _>>()
        .map_err(|e| file_problem(named, &pem_problem(&e, "certificate")))?;
    if certificates.is_empty() {
        return Err(file_problem(named, "no PEM certificate in the file"));
    }
    Ok(certificates)
}

fn system_roots() -> Result<RootCertStore, String> {
    let found = rustls_native_certs::load_native_certs();
    let mut roots = RootCertStore::empty();
    roots.add_parsable_certificates(found.certs);
    if roots.is_empty() {
        let why = match found.errors.first() {
            Some(e) => format!(" ({})", e),
            None => String::new(),
        };
        return Err(format!(
            "no CA certificates in the system's store{}: set OTEL_EXPORTER_OTLP_CERTIFICATE \
             to a PEM file of the CAs to trust",
            why
        ));
    }
    Ok(roots)
}

fn file_problem(named: &Named, why: &str) -> String {
    format!("{}: {:?}: {}", named.variable, named.path, why)
}

fn pem_problem(e: &pem::Error, what: &str) -> String {
    match e {
        pem::Error::Io(io) => format!("cannot read the file: {}", io_words(io)),
        pem::Error::NoItemsFound => format!("no PEM {} in the file", what),
        other => format!("not a readable PEM file: {:?}", other),
    }
}

fn io_words(e: &io::Error) -> String {
    match e.kind() {
        ErrorKind::NotFound => "no such file".to_string(),
        ErrorKind::PermissionDenied => "permission denied".to_string(),
        _ => e.to_string(),
    }
}
