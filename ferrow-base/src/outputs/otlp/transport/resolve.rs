//! Host names to addresses, with a deadline.
//!
//! The system's resolver (`getaddrinfo`, behind `ToSocketAddrs`) takes no
//! timeout, and a dead DNS server can hold it for many seconds. So each
//! lookup runs on a thread of its own and the exporter waits for its
//! answer only until the request's deadline: a hung lookup then costs one
//! batch, counted as lost ("cannot resolve the host name: timed out"),
//! never the shutdown's deadline. A lookup still running is waited for
//! again by the next request to that host rather than started twice, so
//! a resolver that never answers ties up one thread, not one per batch.
//! IP addresses need no lookup.

use std::io::{self, ErrorKind};
use std::net::{IpAddr, SocketAddr, ToSocketAddrs};
use std::sync::mpsc::{self, Receiver, RecvTimeoutError};
use std::thread;
use std::time::Duration;

/// The lookup itself; tests put a slow one in its place.
pub(crate) type Lookup = fn(&str, u16) -> io::Result<Vec<SocketAddr>>;

type Answer = io::Result<Vec<SocketAddr>>;

pub(crate) struct Resolver {
    lookup: Lookup,
    /// Lookups under way, by host and port.
    pending: Vec<(String, u16, Receiver<Answer>)>,
}

impl Default for Resolver {
    fn default() -> Resolver {
        Resolver::with_lookup(system_lookup)
    }
}

fn system_lookup(host: &str, port: u16) -> Answer {
    Ok((host, port).to_socket_addrs()?.collect())
}

impl Resolver {
    pub(crate) fn with_lookup(lookup: Lookup) -> Resolver {
        Resolver {
            lookup,
            pending: Vec::new(),
        }
    }

    /// The addresses of `host`, or an error; `remaining` says how long is
    /// left to wait (`None`: no time), asked again every `poll`.
    pub(crate) fn resolve(
        &mut self,
        host: &str,
        port: u16,
        remaining: &dyn Fn() -> Option<Duration>,
        poll: Duration,
    ) -> Answer {
        if let Ok(ip) = host.parse::<IpAddr>() {
            return Ok(vec![SocketAddr::new(ip, port)]);
        }
        let at = match self
            .pending
            .iter()
            .position(|(h, p, _)| h == host && *p == port)
        {
            Some(at) => at,
            None => {
                self.pending
                    .push((host.to_string(), port, self.start(host, port)?));
                self.pending.len() - 1
            }
        };
        loop {
            let left = match remaining() {
                Some(left) => left,
                None => return Err(io::Error::new(ErrorKind::TimedOut, "timed out")),
            };
            match self.pending[at].2.recv_timeout(left.min(poll)) {
                Ok(answer) => {
                    self.pending.swap_remove(at);
                    return answer;
                }
                Err(RecvTimeoutError::Timeout) => {}
                Err(RecvTimeoutError::Disconnected) => {
                    self.pending.swap_remove(at);
                    return Err(io::Error::new(ErrorKind::Other, "the lookup failed"));
                }
            }
        }
    }

    fn start(&self, host: &str, port: u16) -> io::Result<Receiver<Answer>> {
        let (send, receive) = mpsc::sync_channel(1);
        let lookup = self.lookup;
        let host = host.to_string();
        thread::Builder::new()
            .name("ferrow-otlp-resolve".into())
            .spawn(move || {
                // Nobody may be waiting any more: the answer is then dropped.
                let _ = send.send(lookup(&host, port));
            })?;
        Ok(receive)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use std::sync::atomic::{AtomicUsize, Ordering};
    use std::time::Instant;

    static SLOW_LOOKUPS: AtomicUsize = AtomicUsize::new(0);

    fn hangs(_: &str, port: u16) -> Answer {
        SLOW_LOOKUPS.fetch_add(1, Ordering::SeqCst);
        thread::sleep(Duration::from_millis(3000));
        Ok(vec![SocketAddr::from(([127, 0, 0, 1], port))])
    }

    #[test]
    fn a_hung_lookup_ends_at_the_deadline_and_is_waited_for_again_not_restarted() {
        let mut resolver = Resolver::with_lookup(hangs);
        for _ in 0..2 {
            let started = Instant::now();
            let deadline = started + Duration::from_millis(100);
            let remaining = || {
                deadline
                    .checked_duration_since(Instant::now())
                    .filter(|d| !d.is_zero())
            };
            let answer = resolver.resolve(
                "collector.invalid",
                4318,
                &remaining,
                Duration::from_millis(20),
            );
            assert_eq!(answer.unwrap_err().kind(), ErrorKind::TimedOut);
            // Well before the lookup's own 3 s.
            assert!(
                started.elapsed() < Duration::from_millis(2000),
                "{:?}",
                started.elapsed()
            );
        }
        assert_eq!(SLOW_LOOKUPS.load(Ordering::SeqCst), 1);
        // Given time, the same lookup's answer arrives.
        let remaining = || Some(Duration::from_secs(10));
        let answer = resolver.resolve(
            "collector.invalid",
            4318,
            &remaining,
            Duration::from_millis(20),
        );
        assert_eq!(answer.unwrap(), [SocketAddr::from(([127, 0, 0, 1], 4318))]);
        assert_eq!(SLOW_LOOKUPS.load(Ordering::SeqCst), 1);
        // Addresses need no lookup at all.
        let none_left = || None;
        let answer = resolver.resolve("::1", 9, &none_left, Duration::from_millis(20));
        assert_eq!(
            answer.unwrap(),
            [SocketAddr::from((std::net::Ipv6Addr::LOCALHOST, 9))]
        );
    }
}
