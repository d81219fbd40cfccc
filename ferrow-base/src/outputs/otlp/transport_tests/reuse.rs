//! A kept-alive connection is reused only while nothing unasked waits on
//! it: a late or extra answer must not be taken for the next request's.

use super::*;
use crate::otlp::settings::read::Target;
use crate::otlp::transport::http::{Client, Request, SendError};

/// A second, unasked `200` on the connection.
const STRAY_OK: &[u8] = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

/// Two batches, some time apart; the stats and the requests as received.
fn two_batches(
    server: &Server,
    config: Resolved,
) -> (crate::otlp::export::report::Stats, Vec<Received>) {
    let exporter = with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
        // Time for what the server sends late to arrive.
        thread::sleep(Duration::from_millis(200));
        exporter.push_span(span(2));
        assert!(exporter.flush(HANG));
    });
    (exporter.stats(), server.requests())
}

#[test]
fn an_unasked_answer_on_an_idle_connection_is_never_taken_for_the_next_one() {
    // The first batch is answered, then (late) answered again; the second
    // is refused. Reusing the connection would read the stray 200 as the
    // second batch's answer and count a refused batch as sent.
    let cases = [
        (
            "late",
            Reply::ok().followed_by(Duration::from_millis(50), STRAY_OK),
        ),
        ("in the same write, after a 204", {
            let mut bytes = b"HTTP/1.1 204 No Content\r\n\r\n".to_vec();
            bytes.extend_from_slice(STRAY_OK);
            Reply::Raw(bytes)
        }),
        ("in the same write, after a 200", {
            let mut bytes = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n".to_vec();
            bytes.extend_from_slice(STRAY_OK);
            Reply::Raw(bytes)
        }),
    ];
    for (label, first) in cases {
        let server = Server::start(vec![first, Reply::status(400)]);
        let lines = Lines::default();
        let (stats, requests) = two_batches(&server, config_for(&server.base_url(), &lines));
        assert_eq!(requests.len(), 2, "{}: {:?}", label, requests);
        assert_eq!(
            (requests[0].connection, requests[1].connection),
            (1, 2),
            "{}",
            label
        );
        assert_eq!((stats.spans.sent, stats.spans.lost), (1, 1), "{}", label);
        assert_eq!(
            lines.containing("refused the request: 400").len(),
            1,
            "{}",
            label
        );
    }
}

#[test]
fn an_idle_connection_the_server_closed_is_replaced_and_a_quiet_one_kept() {
    let server = Server::start(vec![Reply::ok().header("Connection", "close"), Reply::ok()]);
    let lines = Lines::default();
    let exporter = with_exporter(config_for(&server.base_url(), &lines), |exporter| {
        for n in 0..4 {
            exporter.push_span(span(n));
            assert!(exporter.flush(HANG));
        }
    });
    let connections: Vec<usize> = server.requests().iter().map(|r| r.connection).collect();
    assert_eq!(connections, [1, 2, 2, 2]);
    assert_eq!(exporter.stats().spans.sent, 4);
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}

/// A lookup that takes far longer than any request may.
fn hung_lookup(_: &str, _: u16) -> std::io::Result<Vec<std::net::SocketAddr>> {
    thread::sleep(Duration::from_secs(3));
    Err(std::io::Error::new(std::io::ErrorKind::Other, "too late"))
}

#[test]
fn a_hung_name_lookup_costs_the_request_its_deadline_only() {
    let target = Target::new("http://collector.invalid:4318/v1/traces").unwrap();
    let mut client = Client::with_lookup(hung_lookup);
    let started = Instant::now();
    let request = Request {
        endpoint: &target.endpoint,
        content_type: "application/x-protobuf",
        content_encoding: None,
        headers: &target.headers,
        body: b"",
        deadline: started + Duration::from_millis(200),
        cutoff: &|| None,
        tls: None,
    };
    match client.send(&request) {
        Err(SendError::Resolve(e)) => assert_eq!(e.kind(), std::io::ErrorKind::TimedOut),
        other => panic!("{:?}", other.map(|r| r.status)),
    }
    // Not the lookup's 3 s.
    assert!(
        started.elapsed() < Duration::from_secs(2),
        "{:?}",
        started.elapsed()
    );
}
