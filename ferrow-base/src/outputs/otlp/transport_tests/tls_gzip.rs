//! `https://` collectors (feature `tls`) and gzip bodies (feature `gzip`)
//! against the test server, with the certificates of `tests/support/tls`.

#[cfg(feature = "tls")]
use super::super::test_server::{tls_fixture, Identity};
use super::*;

/// The settings that `vars` (as `OTEL_*` variables) give, with the quick
/// schedule and retries of [`config_for`].
fn config_from(vars: &[(&str, String)], lines: &Lines) -> Resolved {
    let vars: Vec<(String, String)> = vars
        .iter()
        .map(|(k, v)| (k.to_string(), v.clone()))
        .collect();
    let mut config = Resolved::from_lookup(move |name| {
        vars.iter().find(|(k, _)| k == name).map(|(_, v)| v.clone())
    });
    assert!(config.problems().is_empty(), "{:?}", config.problems());
    let quick = config_for("http://127.0.0.1:9", lines);
    config.schedule_delay = quick.schedule_delay;
    config.export_timeout = quick.export_timeout;
    config.retry = quick.retry;
    for target in [&mut config.traces, &mut config.logs].into_iter().flatten() {
        target.timeout = Duration::from_millis(1000);
    }
    config.report = lines.sink();
    config
}

#[cfg(feature = "tls")]
const SERVER: Identity<'static> = Identity {
    certificate: "server.pem",
    key: "server.key",
    client_ca: None,
};

#[cfg(feature = "tls")]
#[test]
fn https_verifies_the_host_by_ip_or_name_and_keeps_one_handshake_per_connection() {
    for host in ["127.0.0.1", "localhost"] {
        let server = Server::start_tls(vec![], &SERVER);
        let lines = Lines::default();
        let endpoint = format!("https://{}:{}", host, server.port());
        let mut config = config_from(
            &[
                ("OTEL_EXPORTER_OTLP_ENDPOINT", endpoint),
                ("OTEL_EXPORTER_OTLP_CERTIFICATE", tls_fixture("ca.pem")),
            ],
            &lines,
        );
        config.max_queue_size = 4096;
        config.max_export_batch_size = 4096;
        // Only the flushes send: a timer's export in the middle of the
        // 2,000 pushes below would split the large body.
        config.schedule_delay = Duration::from_secs(600);
        let exporter = with_exporter(config, |exporter| {
            for n in 0..4 {
                exporter.push_span(span(n));
                assert!(exporter.flush(HANG), "{}", host);
                // The session tickets a TLS 1.3 server sends after the
                // handshake arrive while the connection is idle.
                thread::sleep(Duration::from_millis(20));
            }
            // A body larger than rustls buffers at once (64 KiB).
            for n in 4..2004 {
                exporter.push_span(span(n));
            }
            assert!(exporter.flush(HANG), "{}", host);
        });
        let requests = server.requests();
        assert!(
            requests[4].body.len() > 64 << 10,
            "{}",
            requests[4].body.len()
        );
        let expected: Vec<String> = (0..2004).map(|n| format!("span-{}", n)).collect();
        assert_eq!(span_names(&requests), expected, "{}", host);
        assert!(requests.iter().all(|r| r.connection == 1), "{}", host);
        assert_eq!(
            (server.connections(), server.handshakes()),
            (1, 1),
            "{}",
            host
        );
        assert_eq!(exporter.stats().connections, 1, "{}", host);
        assert!(lines.all().is_empty(), "{}: {:?}", host, lines.all());
    }
}

#[cfg(feature = "tls")]
#[test]
fn tls_failures_are_one_line_each_batch_tried_once_never_in_a_loop() {
    let endpoint = |server: &Server| format!("https://127.0.0.1:{}", server.port());
    let mtls = Identity {
        client_ca: Some("ca.pem"),
        ..SERVER
    };
    // `None`: a plain http server, answering the TLS hello as HTTP.
    let cases: &[(&str, Option<Identity<'_>>, &str, &str)] = &[
        (
            "unknown CA",
            Some(SERVER),
            "other-ca.pem",
            "server certificate not trusted: its issuer is not a trusted CA",
        ),
        (
            "expired",
            Some(Identity {
                certificate: "expired.pem",
                ..SERVER
            }),
            "ca.pem",
            "server certificate expired",
        ),
        (
            "wrong host",
            Some(Identity {
                certificate: "wrong-host.pem",
                ..SERVER
            }),
            "ca.pem",
            "certificate not valid for this host name",
        ),
        (
            "plain http server",
            None,
            "ca.pem",
            "the server did not answer in TLS (is it plain http?)",
        ),
        (
            "no client certificate",
            Some(mtls),
            "ca.pem",
            "the server ended the TLS handshake: it requires a client certificate",
        ),
    ];
    for (label, identity, ca, words) in cases {
        let server = match identity {
            Some(identity) => Server::start_tls(vec![], identity),
            None => Server::start(vec![]).answering_at_once(b"HTTP/1.1 400 Bad Request\r\n\r\n"),
        };
        let lines = Lines::default();
        let config = config_from(
            &[
                (
                    "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT",
                    format!("{}/v1/traces", endpoint(&server)),
                ),
                ("OTEL_EXPORTER_OTLP_CERTIFICATE", tls_fixture(ca)),
            ],
            &lines,
        );
        let exporter = with_exporter(config, |exporter| {
            for n in 0..2 {
                exporter.push_span(span(n));
                assert!(exporter.flush(HANG), "{}", label);
            }
        });
        let stats = exporter.stats();
        assert_eq!((stats.spans.sent, stats.spans.lost), (0, 2), "{}", label);
        // One try per batch: no retry storm, and no request got through.
        assert_eq!(server.connections(), 2, "{}", label);
        assert!(server.requests().is_empty(), "{}", label);
        let start = format!("ferrow: otlp: {}/v1/traces: {}", endpoint(&server), words);
        let said = lines.containing(": otlp: https://");
        assert_eq!(said.len(), 1, "{}: {:?}", label, lines.all());
        assert!(
            said[0].starts_with(&start),
            "{}:\n{}\n{}",
            label,
            said[0],
            start
        );
        assert!(said[0].contains("1 span lost (not retried"), "{}", said[0]);
    }
}

#[cfg(feature = "tls")]
#[test]
fn a_late_unasked_answer_over_tls_is_never_taken_for_the_next_one() {
    let stray = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    let server = Server::start_tls(
        vec![
            Reply::ok().followed_by(Duration::from_millis(50), &stray[..]),
            Reply::status(400),
        ],
        &SERVER,
    );
    let lines = Lines::default();
    let config = config_from(
        &[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", server.base_url()),
            ("OTEL_EXPORTER_OTLP_CERTIFICATE", tls_fixture("ca.pem")),
        ],
        &lines,
    );
    let exporter = with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
        thread::sleep(Duration::from_millis(200));
        exporter.push_span(span(2));
        assert!(exporter.flush(HANG));
    });
    let connections: Vec<usize> = server.requests().iter().map(|r| r.connection).collect();
    assert_eq!(connections, [1, 2]);
    let stats = exporter.stats();
    assert_eq!((stats.spans.sent, stats.spans.lost), (1, 1));
    assert_eq!(
        lines.containing("refused the request: 400").len(),
        1,
        "{:?}",
        lines.all()
    );
}

#[cfg(feature = "tls")]
#[test]
fn mutual_tls_with_the_client_certificate_and_key() {
    let server = Server::start_tls(
        vec![],
        &Identity {
            client_ca: Some("ca.pem"),
            ..SERVER
        },
    );
    let lines = Lines::default();
    let config = config_from(
        &[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", server.base_url()),
            (
                "OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE",
                tls_fixture("ca.pem"),
            ),
            (
                "OTEL_EXPORTER_OTLP_TRACES_CLIENT_CERTIFICATE",
                tls_fixture("client.pem"),
            ),
            (
                "OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY",
                tls_fixture("client.key"),
            ),
        ],
        &lines,
    );
    let exporter = with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
    });
    assert_eq!(exporter.stats().spans.sent, 1);
    assert_eq!(span_names(&server.requests()), ["span-1"]);
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}

#[cfg(feature = "tls")]
#[test]
fn signals_with_different_tls_settings_never_share_a_connection() {
    // Spans with a client certificate, log records without, to one
    // server that requires one: the log records' request must not go over
    // the spans' connection.
    let server = Server::start_tls(
        vec![],
        &Identity {
            client_ca: Some("ca.pem"),
            ..SERVER
        },
    );
    let lines = Lines::default();
    let config = config_from(
        &[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", server.base_url()),
            ("OTEL_EXPORTER_OTLP_CERTIFICATE", tls_fixture("ca.pem")),
            (
                "OTEL_EXPORTER_OTLP_TRACES_CLIENT_CERTIFICATE",
                tls_fixture("client.pem"),
            ),
            (
                "OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY",
                tls_fixture("client.key"),
            ),
        ],
        &lines,
    );
    let exporter = with_exporter(config, |exporter| {
        exporter.push_span(span(1));
        assert!(exporter.flush(HANG));
        exporter.push_log(log(1));
        assert!(exporter.flush(HANG));
    });
    let stats = exporter.stats();
    assert_eq!(
        (stats.spans.sent, stats.logs.sent, stats.logs.lost),
        (1, 0, 1)
    );
    assert_eq!(
        lines
            .containing("/v1/logs: the server ended the TLS handshake")
            .len(),
        1,
        "{:?}",
        lines.all()
    );
}

#[cfg(feature = "tls")]
#[test]
fn unusable_certificate_files_are_reported_at_setup_and_that_signal_not_exported() {
    let problems = |vars: &[(&str, String)]| {
        let mut all = vec![(
            "OTEL_EXPORTER_OTLP_ENDPOINT",
            "https://127.0.0.1:4318".to_string(),
        )];
        all.extend(vars.iter().cloned());
        let all: Vec<(String, String)> = all.into_iter().map(|(k, v)| (k.to_string(), v)).collect();
        let config = Resolved::from_lookup(move |name| {
            all.iter().find(|(k, _)| k == name).map(|(_, v)| v.clone())
        });
        let exported = (config.traces.is_some(), config.logs.is_some());
        (config.problems().to_vec(), exported)
    };
    let missing = tls_fixture("missing.pem");
    // The variables, the first problem's start, whether each signal is
    // exported.
    type Case<'a> = (Vec<(&'a str, String)>, String, (bool, bool));
    let cases: Vec<Case<'_>> = vec![
        (
            vec![("OTEL_EXPORTER_OTLP_CERTIFICATE", missing.clone())],
            format!("OTEL_EXPORTER_OTLP_CERTIFICATE: {:?}: cannot read the file: no such file; spans are not exported", missing),
            (false, false),
        ),
        (
            vec![("OTEL_EXPORTER_OTLP_LOGS_CERTIFICATE", tls_fixture("server.key"))],
            format!(
                "OTEL_EXPORTER_OTLP_LOGS_CERTIFICATE: {:?}: no PEM certificate in the file; log records are not exported",
                tls_fixture("server.key")
            ),
            (true, false),
        ),
        (
            vec![("OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE", tls_fixture("client.pem"))],
            "OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE: a client certificate needs its key too \
             (OTEL_EXPORTER_OTLP_CLIENT_KEY); spans are not exported"
                .to_string(),
            (false, false),
        ),
        (
            vec![
                ("OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE", tls_fixture("client.pem")),
                ("OTEL_EXPORTER_OTLP_CLIENT_KEY", tls_fixture("server.key")),
            ],
            "OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE and OTEL_EXPORTER_OTLP_CLIENT_KEY: the client \
             certificate and key cannot be used together"
                .to_string(),
            (false, false),
        ),
    ];
    for (vars, first, exported) in cases {
        let (said, was_exported) = problems(&vars);
        assert!(
            !said.is_empty() && said[0].starts_with(&first),
            "{:?}\n{}",
            said,
            first
        );
        assert_eq!(was_exported, exported, "{:?}", said);
    }
    // Certificate files are not read for http endpoints.
    let plain = Resolved::from_lookup(move |name| {
        (name == "OTEL_EXPORTER_OTLP_CERTIFICATE").then(|| missing.clone())
    });
    assert!(plain.problems().is_empty() && plain.traces.is_some());
}

#[cfg(feature = "gzip")]
#[test]
fn gzip_bodies_carry_content_encoding_and_decode_to_the_plain_encoding() {
    use std::io::Read;
    let server = Server::start(vec![]);
    let lines = Lines::default();
    let config = config_from(
        &[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", server.base_url()),
            ("OTEL_EXPORTER_OTLP_COMPRESSION", "gzip".to_string()),
            ("OTEL_EXPORTER_OTLP_LOGS_COMPRESSION", "none".to_string()),
        ],
        &lines,
    );
    let resource = config.resource.clone();
    let spans: Vec<SpanData> = (0..50).map(span).collect();
    with_exporter(config, |exporter| {
        for span in &spans {
            exporter.push_span(span.clone());
        }
        exporter.push_log(log(1));
        assert!(exporter.flush(HANG));
    });
    let requests = server.requests();
    let traces = requests.iter().find(|r| r.path == "/v1/traces").unwrap();
    let logs = requests.iter().find(|r| r.path == "/v1/logs").unwrap();
    assert_eq!(traces.header("content-encoding"), Some("gzip"));
    assert_eq!(logs.header("content-encoding"), None);
    let mut plain = Vec::new();
    flate2::read::GzDecoder::new(&traces.body[..])
        .read_to_end(&mut plain)
        .unwrap();
    let mut expected = Vec::new();
    proto::encode_traces(&resource, &spans, &mut expected);
    assert_eq!(plain, expected);
    assert!(
        traces.body.len() < expected.len() / 2,
        "{} of {}",
        traces.body.len(),
        expected.len()
    );
    assert!(lines.all().is_empty(), "{:?}", lines.all());
}
