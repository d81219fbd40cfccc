//! `FERROW_FORMAT=otlp` through `ferrow::init()` and `Builder::from_env`,
//! with the exporter's own `OTEL_*` variables: they are this process's
//! environment, so this file has one test, whose steps run in turn.
#![cfg(feature = "otlp")]

#[path = "support/otlp_decode.rs"]
mod otlp_decode;
#[path = "support/otlp_server.rs"]
#[allow(dead_code)]
mod otlp_server;

use std::time::Duration;

use ferrow::testing::MemoryWriter;
use ferrow::{Builder, Format, Level};
use otlp_decode::{decode_traces_proto, AnyValue, Span};
use otlp_server::{Received, Server};

fn spans(requests: &[Received]) -> Vec<Span> {
    requests
        .iter()
        .filter(|r| r.path == "/v1/traces")
        .flat_map(|r| {
            let request = decode_traces_proto(&r.body).expect("a trace request");
            let service = request.resource_spans[0]
                .resource
                .as_ref()
                .and_then(|r| {
                    r.attributes
                        .iter()
                        .find(|a| a.key.as_deref() == Some("service.name"))
                })
                .and_then(|a| a.value.clone());
            assert_eq!(service, Some(AnyValue::String("from-env".to_owned())));
            request.spans().into_iter().cloned().collect::<Vec<_>>()
        })
        .collect()
}

fn names(spans: &[Span]) -> Vec<String> {
    let mut names: Vec<String> = spans.iter().filter_map(|s| s.name.clone()).collect();
    names.sort();
    names
}

fn level_of(span: &Span) -> Option<&AnyValue> {
    span.attributes
        .iter()
        .find(|a| a.key.as_deref() == Some("level"))
        .and_then(|a| a.value.as_ref())
}

#[test]
fn ferrow_format_otlp_sends_where_the_otel_variables_say() {
    let ignored_file = std::env::temp_dir().join(format!("ferrow-otlp-{}", std::process::id()));
    let _ = std::fs::remove_file(&ignored_file);
    std::env::set_var("OTEL_SERVICE_NAME", "from-env");
    std::env::set_var("OTEL_BSP_SCHEDULE_DELAY", "20");
    std::env::set_var("OTEL_BSP_EXPORT_TIMEOUT", "10000");
    std::env::set_var("FERROW_LEVEL", "warn");
    std::env::set_var("FERROW_LEVEL_OTLP", "debug");
    // Makes no sense for otlp: reported and ignored.
    std::env::set_var("FERROW_OUTPUT_OTLP", &ignored_file);

    // `init()`, for the whole process: spans of every thread.
    let first = Server::start(vec![]);
    std::env::set_var("FERROW_FORMAT", "otlp");
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", first.base_url());
    let guard = ferrow::init();
    ferrow::debug_span!("main thread").in_scope(|| ferrow::debug!("inside"));
    std::thread::spawn(|| drop(ferrow::info_span!("other thread")))
        .join()
        .unwrap();
    drop(ferrow::trace_span!("too verbose"));
    drop(guard);
    let received = spans(&first.requests());
    assert_eq!(names(&received), ["main thread", "other thread"]);
    let main = received
        .iter()
        .find(|s| s.name.as_deref() == Some("main thread"))
        .unwrap();
    assert_eq!(level_of(main), Some(&AnyValue::String("DEBUG".to_owned())));
    assert_eq!(main.events.len(), 1);
    assert!(!ignored_file.exists(), "otlp wrote a file");

    // `pretty,otlp`: each output with its own filter.
    let second = Server::start(vec![]);
    std::env::set_var("FERROW_FORMAT", "pretty,otlp");
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", second.base_url());
    let tree = MemoryWriter::new();
    let (outputs, guard) = Builder::from_env()
        .writer_for(Format::Pretty, tree.clone())
        .build()
        .unwrap();
    ferrow::collect::with(outputs, || {
        ferrow::debug_span!("both").in_scope(|| ferrow::warn!("seen by both"));
    });
    drop(guard);
    assert_eq!(names(&spans(&second.requests())), ["both"]);
    assert_eq!(tree.text(), " WARN seen by both [otlp_setup_from_env]\n");
    assert!(!ignored_file.exists(), "otlp wrote a file");

    // `OTEL_SDK_DISABLED=true`: the output wants nothing and sends nothing.
    let third = Server::start(vec![]);
    std::env::set_var("FERROW_FORMAT", "otlp");
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", third.base_url());
    std::env::set_var("OTEL_SDK_DISABLED", "true");
    let (outputs, guard) = Builder::from_env().build().unwrap();
    let disabled = ferrow::collect::with(outputs, || {
        assert!(!ferrow::level_enabled!(Level::ERROR));
        ferrow::error!("nowhere");
        ferrow::error_span!("nowhere").is_disabled()
    });
    assert!(disabled);
    drop(guard);
    std::env::remove_var("OTEL_SDK_DISABLED");

    // An https endpoint that cannot be served (without the `tls` feature,
    // or with a CA file that cannot be read): reported once, never
    // connected to.
    let fourth = Server::start(vec![]);
    let https = format!("https://127.0.0.1:{}", fourth.port());
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", &https);
    std::env::set_var("OTEL_EXPORTER_OTLP_CERTIFICATE", "/nonexistent/ca.pem");
    let (outputs, guard) = Builder::from_env().build().unwrap();
    ferrow::collect::with(outputs, || {
        assert!(!ferrow::level_enabled!(Level::ERROR));
        ferrow::error_span!("nowhere either").in_scope(|| ferrow::error!("nowhere"));
    });
    drop(guard);
    std::env::remove_var("OTEL_EXPORTER_OTLP_CERTIFICATE");

    // Give a stray request time to arrive before saying none did.
    assert!(third
        .wait_for_requests(1, Duration::from_millis(200))
        .is_empty());
    assert_eq!((third.connections(), fourth.connections()), (0, 0));
}
