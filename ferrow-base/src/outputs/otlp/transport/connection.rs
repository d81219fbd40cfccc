//! One connection to a collector, plain TCP or TLS over it, behind one
//! type: what the HTTP client reads, writes, and checks before reuse.

use std::io::{self, ErrorKind, Read, Write};
use std::net::TcpStream;

#[cfg(feature = "tls")]
pub(crate) use crate::otlp::transport::tls::TlsClient;

/// Without the `tls` feature there is no TLS configuration to be had: an
/// `https://` endpoint is refused when the settings are read.
#[cfg(not(feature = "tls"))]
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) enum TlsClient {}

pub(crate) enum Stream {
    Plain(TcpStream),
    #[cfg(feature = "tls")]
    Tls(Box<crate::otlp::transport::tls::TlsStream>),
}

impl Stream {
    /// The TCP connection underneath, for its timeouts.
    pub(crate) fn tcp(&self) -> &TcpStream {
        match self {
            Stream::Plain(tcp) => tcp,
            #[cfg(feature = "tls")]
            Stream::Tls(tls) => tls.tcp(),
        }
    }

    /// Whether an idle kept-alive connection is still usable: nothing
    /// waiting to be read (an end of stream means the server closed it;
    /// bytes mean it sent something unasked, which must not be taken for
    /// the next request's answer).
    pub(crate) fn is_idle_and_open(&mut self) -> bool {
        match self {
            Stream::Plain(tcp) => {
                if tcp.set_nonblocking(true).is_err() {
                    return false;
                }
                let mut probe = [0u8; 1];
                let idle =
                    matches!(tcp.peek(&mut probe), Err(ref e) if e.kind() == ErrorKind::WouldBlock);
                tcp.set_nonblocking(false).is_ok() && idle
            }
            #[cfg(feature = "tls")]
            Stream::Tls(tls) => tls.is_idle_and_open(),
        }
    }
}

impl Read for Stream {
    fn read(&mut self, out: &mut [u8]) -> io::Result<usize> {
        match self {
            Stream::Plain(tcp) => tcp.read(out),
            #[cfg(feature = "tls")]
            Stream::Tls(tls) => tls.read(out),
        }
    }
}

impl Write for Stream {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        match self {
            Stream::Plain(tcp) => tcp.write(bytes),
            #[cfg(feature = "tls")]
            Stream::Tls(tls) => tls.write(bytes),
        }
    }

    fn flush(&mut self) -> io::Result<()> {
        match self {
            Stream::Plain(tcp) => tcp.flush(),
            #[cfg(feature = "tls")]
            Stream::Tls(tls) => tls.flush(),
        }
    }
}
