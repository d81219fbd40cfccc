//! Two services in one trace. Started without arguments, this program is
//! the front: it starts a second process of itself as the backend, sends
//! it a few checkouts over HTTP on 127.0.0.1 and stops it. Each call
//! carries the W3C `traceparent` of the calling span, and the backend
//! makes its handling of the request a child of that span: the spans of
//! both processes for one checkout share one trace id.
//!
//! - `cargo run -p services`: both trees on standard error;
//! - `FERROW_FORMAT=json FERROW_OUTPUT_JSON=front.jsonl cargo run -p services`:
//!   the front's JSON lines in `front.jsonl`, the backend's in
//!   `front.backend.jsonl` (every file the front's `FERROW_OUTPUT*`
//!   variables name, the backend writes with `.backend` before the
//!   extension);
//! - `FERROW_FORMAT=otlp cargo run -p services`: both processes' spans to
//!   an OpenTelemetry receiver, as two services: `services-front` and
//!   `services-backend`, or, under `OTEL_SERVICE_NAME=NAME`, `NAME` and
//!   `NAME-backend`;
//! - `services backend --port N`: a backend alone, to call by hand.
//!
//! The checkouts show what a trace holds: typed fields (numbers, text, a
//! `bool`, a float), events, a refused order, one that fails (an error
//! recorded by `#[instrument(err)]`), and a settlement that follows from
//! the paid checkouts.

mod backend;
mod backend_process;
mod front;
mod http;

use std::process::ExitCode;

const USAGE: &str = "usage: services              the front, which starts its backend\n       \
                     services backend --port N   a backend alone, on 127.0.0.1:N";

enum Role {
    Front,
    Backend { port: u16 },
}

/// The service names an exporter reports when the environment names none.
const FRONT_SERVICE: &str = "services-front";
const BACKEND_SERVICE: &str = "services-backend";

fn role(args: &[String]) -> Option<Role> {
    let args: Vec<&str> = args.iter().map(String::as_str).collect();
    match args.as_slice() {
        [] => Some(Role::Front),
        ["backend", "--port", port] => match port.parse::<u16>() {
            Ok(port) if port != 0 => Some(Role::Backend { port }),
            _ => None,
        },
        _ => None,
    }
}

fn main() -> ExitCode {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let role = match role(&args) {
        Some(role) => role,
        None => {
            eprintln!("{}", USAGE);
            return ExitCode::from(2);
        }
    };
    // So that an exporter shows two services, not one program twice. Set
    // while this process has no other thread.
    if std::env::var_os("OTEL_SERVICE_NAME").is_none() {
        let service = match role {
            Role::Front => FRONT_SERVICE,
            Role::Backend { .. } => BACKEND_SERVICE,
        };
        std::env::set_var("OTEL_SERVICE_NAME", service);
    }
    // Kept to the end of `main`, which finishes the outputs.
    let _guard = ferrow::init();
    let (name, result) = match role {
        Role::Front => ("services", front::run()),
        Role::Backend { port } => ("services backend", backend::run(port)),
    };
    match result {
        Ok(()) => ExitCode::SUCCESS,
        Err(e) => {
            eprintln!("{}: {}", name, e);
            ExitCode::FAILURE
        }
    }
}
