//! Collector URLs: `http://host[:port][/path]` (and `https://` with the
//! `tls` feature), parsed here rather than by a URL library because the
//! exporter needs only these and must explain in words why it refuses
//! anything else.

use std::fmt;
use std::net::Ipv6Addr;

/// Where one signal is sent: enough to connect, to write the request line
/// and the `Host` header, and to name the place in a message.
#[derive(Clone, PartialEq, Eq)]
pub(crate) struct Endpoint {
    /// `https://`: the connection is TLS, verified against `host`.
    pub(crate) secure: bool,
    /// The host to resolve and connect to: a name, an IPv4 address, or an
    /// IPv6 address without its brackets.
    pub(crate) host: String,
    pub(crate) port: u16,
    /// The request target: the path and any query, starting with `/`.
    pub(crate) path: String,
    /// The `Host` header's value: the host as written (brackets kept) and
    /// the port unless it is the scheme's own (80, or 443 for https).
    pub(crate) authority: String,
}

impl Endpoint {
    /// The URL again, as messages show it.
    pub(crate) fn url(&self) -> String {
        let scheme = if self.secure { "https" } else { "http" };
        format!("{}://{}{}", scheme, self.authority, self.path)
    }

    /// The same collector with `suffix` (`v1/traces`) appended to the path,
    /// whether or not the path ends in a slash.
    pub(crate) fn join(&self, suffix: &str) -> Endpoint {
        let (path, query) = match self.path.find('?') {
            Some(at) => self.path.split_at(at),
            None => (self.path.as_str(), ""),
        };
        let mut joined = path.trim_end_matches('/').to_string();
        joined.push('/');
        joined.push_str(suffix.trim_start_matches('/'));
        joined.push_str(query);
        Endpoint {
            path: joined,
            ..self.clone()
        }
    }
}

impl fmt::Debug for Endpoint {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}", self.url())
    }
}

/// Why a URL was refused, in words that end a sentence such as
/// `OTEL_EXPORTER_OTLP_ENDPOINT: ignoring "...": <reason>`.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(crate) enum UrlError {
    /// `https://` in a build without the `tls` feature.
    Https,
    /// A scheme other than `http` or `https`, or none.
    Scheme,
    /// `user:password@`: credentials belong in the headers variable.
    Credentials,
    /// An empty or malformed host.
    Host,
    /// A port that is not a number from 1 to 65535.
    Port,
    /// Spaces, control characters or non-ASCII in the path.
    Path,
}

impl UrlError {
    /// Whether the URL may be echoed in a message: one with credentials
    /// may not, since they are secrets.
    pub(crate) fn may_show_url(&self) -> bool {
        *self != UrlError::Credentials
    }
}

impl fmt::Display for UrlError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(match self {
            UrlError::Https => {
                "https needs ferrow's `tls` feature, which this build was made without \
                 (only http)"
            }
            UrlError::Scheme => "expected a URL starting with http:// or https://",
            UrlError::Credentials => {
                "credentials in the URL are not supported (put them in OTEL_EXPORTER_OTLP_HEADERS)"
            }
            UrlError::Host => "the host is missing or malformed",
            UrlError::Port => "the port must be a number from 1 to 65535",
            UrlError::Path => "the path may not hold spaces, control or non-ASCII characters",
        })
    }
}

/// Parses `http://host[:port][/path][?query]` (or `https://`, in a build
/// with the `tls` feature); a `#fragment` is left out (it is never sent), a
/// missing port is the scheme's (80 or 443) and a missing path is `/`.
pub(crate) fn parse_http_url(text: &str) -> Result<Endpoint, UrlError> {
    let text = text.trim();
    let (secure, rest) = match split_scheme(text) {
        Some(("http", rest)) => (false, rest),
        Some(("https", rest)) if cfg!(feature = "tls") => (true, rest),
        Some(("https", _)) => return Err(UrlError::Https),
        _ => return Err(UrlError::Scheme),
    };
    let default_port = if secure { 443 } else { 80 };
    let rest = match rest.find('#') {
        Some(at) => &rest[..at],
        None => rest,
    };
    let authority_end = rest.find(&['/', '?'][..]).unwrap_or(rest.len());
    let (authority, path) = rest.split_at(authority_end);
    if authority.contains('@') {
        return Err(UrlError::Credentials);
    }
    let (host, host_as_written, port_text) = split_host_port(authority)?;
    let port = match port_text {
        None | Some("") => default_port,
        Some(digits) => parse_port(digits)?,
    };
    if path.bytes().any(|b| b <= b' ' || b >= 0x7f) {
        return Err(UrlError::Path);
    }
    let path = if path.is_empty() {
        "/".to_string()
    } else if path.starts_with('?') {
        format!("/{}", path)
    } else {
        path.to_string()
    };
    let authority = if port == default_port {
        host_as_written.to_string()
    } else {
        format!("{}:{}", host_as_written, port)
    };
    Ok(Endpoint {
        secure,
        host,
        port,
        path,
        authority,
    })
}

/// `("http", "host/...")` from `"HTTP://host/..."`: schemes are
/// case-insensitive.
fn split_scheme(text: &str) -> Option<(&'static str, &str)> {
    let at = text.find("://")?;
    let scheme = &text[..at];
    let rest = &text[at + 3..];
    if scheme.eq_ignore_ascii_case("http") {
        Some(("http", rest))
    } else if scheme.eq_ignore_ascii_case("https") {
        Some(("https", rest))
    } else {
        None
    }
}

/// The host to connect to, the host as written, and the port's text if any.
fn split_host_port(authority: &str) -> Result<(String, &str, Option<&str>), UrlError> {
    if let Some(inside) = authority.strip_prefix('[') {
        let close = inside.find(']').ok_or(UrlError::Host)?;
        let address = &inside[..close];
        if address.parse::<Ipv6Addr>().is_err() {
            return Err(UrlError::Host);
        }
        let after = &inside[close + 1..];
        let port = match after.strip_prefix(':') {
            Some(port) => Some(port),
            None if after.is_empty() => None,
            None => return Err(UrlError::Port),
        };
        return Ok((address.to_string(), &authority[..close + 2], port));
    }
    let (host, port) = match authority.find(':') {
        Some(at) => (&authority[..at], Some(&authority[at + 1..])),
        None => (authority, None),
    };
    let valid_host = !host.is_empty()
        && host
            .bytes()
            .all(|b| b.is_ascii_alphanumeric() || b == b'-' || b == b'.' || b == b'_');
    if !valid_host {
        return Err(UrlError::Host);
    }
    Ok((host.to_ascii_lowercase(), host, port))
}

fn parse_port(digits: &str) -> Result<u16, UrlError> {
    if digits.is_empty() || digits.len() > 5 || !digits.bytes().all(|b| b.is_ascii_digit()) {
        return Err(UrlError::Port);
    }
    match digits.parse::<u16>() {
        Ok(0) | Err(_) => Err(UrlError::Port),
        Ok(port) => Ok(port),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn accepted_urls_give_host_port_path_and_authority() {
        let cases = [
            (
                "http://localhost:4318",
                "localhost",
                4318,
                "/",
                "localhost:4318",
            ),
            (
                "HTTP://Collector.Example:80/",
                "collector.example",
                80,
                "/",
                "Collector.Example",
            ),
            (
                "http://10.0.0.1/otlp/v1/traces",
                "10.0.0.1",
                80,
                "/otlp/v1/traces",
                "10.0.0.1",
            ),
            (
                "http://[::1]:4318/v1/logs",
                "::1",
                4318,
                "/v1/logs",
                "[::1]:4318",
            ),
            ("http://[fe80::1]", "fe80::1", 80, "/", "[fe80::1]"),
            ("http://h:/x", "h", 80, "/x", "h"),
            ("http://h?tenant=a#frag", "h", 80, "/?tenant=a", "h"),
            ("  http://h:9/p  ", "h", 9, "/p", "h:9"),
        ];
        for (text, host, port, path, authority) in cases {
            let endpoint = parse_http_url(text).unwrap_or_else(|e| panic!("{}: {}", text, e));
            assert_eq!(
                (
                    endpoint.host.as_str(),
                    endpoint.port,
                    endpoint.path.as_str()
                ),
                (host, port, path),
                "{}",
                text
            );
            assert_eq!(endpoint.authority, authority, "{}", text);
        }
    }

    #[test]
    fn refused_urls_say_why() {
        let cases = [
            #[cfg(not(feature = "tls"))]
            ("https://collector:4318", UrlError::Https),
            ("grpc://collector:4317", UrlError::Scheme),
            ("collector:4318", UrlError::Scheme),
            ("", UrlError::Scheme),
            ("http://user:secret@collector", UrlError::Credentials),
            ("http://", UrlError::Host),
            ("http://:4318", UrlError::Host),
            ("http://exa mple", UrlError::Host),
            ("http://[::1", UrlError::Host),
            ("http://[not-v6]:1", UrlError::Host),
            ("http://[::1]4318", UrlError::Port),
            ("http://h:0", UrlError::Port),
            ("http://h:65536", UrlError::Port),
            ("http://h:-1", UrlError::Port),
            ("http://h:99999999999999999999", UrlError::Port),
            ("http://h/a b", UrlError::Path),
            ("http://h/\r\nX-Injected: 1", UrlError::Path),
            ("http://h/caf\u{e9}", UrlError::Path),
        ];
        for (text, expected) in cases {
            assert_eq!(parse_http_url(text), Err(expected), "{:?}", text);
        }
        assert!(!UrlError::Credentials.may_show_url());
    }

    #[cfg(feature = "tls")]
    #[test]
    fn https_urls_are_secure_with_port_443_unless_given() {
        let cases = [
            ("https://collector", 443, "collector", "https://collector/"),
            (
                "HTTPS://Collector:443/x",
                443,
                "Collector",
                "https://Collector/x",
            ),
            (
                "https://127.0.0.1:4318",
                4318,
                "127.0.0.1:4318",
                "https://127.0.0.1:4318/",
            ),
            ("https://[::1]:80/", 80, "[::1]:80", "https://[::1]:80/"),
        ];
        for (text, port, authority, url) in cases {
            let endpoint = parse_http_url(text).unwrap();
            assert!(endpoint.secure, "{}", text);
            assert_eq!(
                (endpoint.port, endpoint.authority.as_str()),
                (port, authority)
            );
            assert_eq!(endpoint.url(), url);
        }
        assert!(!parse_http_url("http://collector").unwrap().secure);
    }

    #[test]
    fn joining_a_signal_path_minds_slashes_and_queries() {
        let cases = [
            ("http://h:4318", "/v1/traces"),
            ("http://h:4318/", "/v1/traces"),
            ("http://h/otlp", "/otlp/v1/traces"),
            ("http://h/otlp/", "/otlp/v1/traces"),
            ("http://h/otlp?key=1", "/otlp/v1/traces?key=1"),
        ];
        for (base, path) in cases {
            let joined = parse_http_url(base).unwrap().join("v1/traces");
            assert_eq!(joined.path, path, "{}", base);
        }
        assert_eq!(
            parse_http_url("http://[::1]:4318/")
                .unwrap()
                .join("v1/logs")
                .url(),
            "http://[::1]:4318/v1/logs"
        );
    }
}
