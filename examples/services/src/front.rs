//! The front: starts the backend, serves a few checkouts through it and
//! stops it. Every call to the backend carries the calling span's trace
//! context in a `traceparent` header, so that the backend's spans of a
//! checkout belong to the checkout's trace.

use std::fmt;
use std::net::SocketAddr;
use std::time::Duration;

use ferrow::TraceContext;
use ferrow_instrument::instrument;

use crate::backend_process::BackendProcess;
use crate::http::{self, Headers, HttpError, Request, Response};

/// How long each step of a call to the backend may take.
const CALL_TIMEOUT: Duration = Duration::from_secs(5);
/// How long the backend may take to exit once asked to.
const STOP_WAIT: Duration = Duration::from_secs(3);

/// The orders the front checks out: item, quantity, gift wrap and
/// discount. There is one pot, so the third is refused after one call;
/// the price list has no kettle, so the last fails once it is reserved.
const ORDERS: [(&str, u32, bool, f64); 5] = [
    ("tea", 2, false, 0.0),
    ("cup", 1, true, 0.0),
    ("pot", 2, false, 0.0),
    ("tea", 3, false, 0.1),
    ("kettle", 1, true, 0.0),
];

pub fn run() -> Result<(), String> {
    let backend = BackendProcess::start()?;
    let mut failures = Vec::new();
    let mut paid = Vec::new();
    for (number, &(item, qty, gift, discount)) in (1..).zip(ORDERS.iter()) {
        match checkout(backend.addr(), number, item, qty, gift, discount) {
            Ok(Outcome::Paid { cents, checkout }) => {
                println!(
                    "order {}: {} {}{}{}, paid {}.{:02}",
                    number,
                    qty,
                    item,
                    if gift { ", gift-wrapped" } else { "" },
                    if discount > 0.0 {
                        format!(", {}% off", (discount * 100.0).round())
                    } else {
                        String::new()
                    },
                    cents / 100,
                    cents % 100
                );
                paid.extend(checkout);
            }
            Ok(Outcome::Refused(why)) => println!("order {}: refused: {}", number, why),
            // The backend answered, but not as a checkout needs: that order
            // failed (its span says so), the others go on.
            Err(e @ CallError::Unexpected { .. }) => println!("order {}: failed: {}", number, e),
            Err(e) => failures.push(format!("order {}: {}", number, e)),
        }
    }
    settle(&paid);
    // A backend that did not take the request is not waited for.
    let stopped = match shutdown(backend.addr()) {
        Ok(()) => backend.wait_for_exit(STOP_WAIT),
        Err(e) => {
            failures.push(format!("shutdown: {}", e));
            backend.wait_for_exit(Duration::ZERO)
        }
    };
    if let Err(e) = stopped {
        failures.push(e);
    }
    if failures.is_empty() {
        Ok(())
    } else {
        Err(failures.join("; "))
    }
}

enum Outcome {
    /// Paid `cents`, the discount taken off; `checkout` is the checkout
    /// span's trace context, for the settlement to link to.
    Paid {
        cents: u64,
        checkout: Option<TraceContext>,
    },
    Refused(String),
}

/// A call to the backend that did not get a usable answer.
#[derive(Debug)]
enum CallError {
    Http(HttpError),
    Unexpected {
        path: String,
        status: u16,
        body: String,
    },
}

impl fmt::Display for CallError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            CallError::Http(e) => write!(f, "{}", e),
            CallError::Unexpected { path, status, body } => {
                write!(f, "{} answered {}: {:?}", path, status, body)
            }
        }
    }
}

impl From<HttpError> for CallError {
    fn from(e: HttpError) -> CallError {
        CallError::Http(e)
    }
}

fn unexpected(path: &str, response: Response) -> CallError {
    CallError::Unexpected {
        path: path.to_owned(),
        status: response.status,
        body: response.body,
    }
}

/// Reserves the order at the backend, then asks it for the price: one
/// trace, two calls.
#[instrument(skip(backend), fields(total = ferrow::field::Empty), err)]
fn checkout(
    backend: SocketAddr,
    order: u32,
    item: &str,
    qty: u32,
    gift: bool,
    discount: f64,
) -> Result<Outcome, CallError> {
    let body = format!("{} {}", item, qty);
    let reserved = call(backend, "/reserve", &body)?;
    match reserved.status {
        200 => {}
        404 | 409 => {
            ferrow::warn!(reason = %reserved.body, "refused");
            return Ok(Outcome::Refused(reserved.body));
        }
        _ => return Err(unexpected("/reserve", reserved)),
    }
    let priced = call(backend, "/price", &body)?;
    let cents = match (priced.status, priced.body.parse::<u64>()) {
        (200, Ok(cents)) => (cents as f64 * (1.0 - discount)).round() as u64,
        _ => return Err(unexpected("/price", priced)),
    };
    let span = ferrow::Span::current();
    span.record("total", cents);
    Ok(Outcome::Paid {
        cents,
        checkout: span.trace_context(),
    })
}

/// Settles the paid checkouts at once: a trace of its own, linked to each
/// checkout's span, which caused it but is not its parent.
#[instrument(
    parent = None,
    skip(paid),
    follows_from = paid,
    fields(orders = paid.len())
)]
fn settle(paid: &[TraceContext]) {
    ferrow::info!("settled");
}

/// Asks the backend to stop, in a trace of its own like every other call.
#[instrument(skip(backend), err)]
fn shutdown(backend: SocketAddr) -> Result<(), CallError> {
    let response = call(backend, "/shutdown", "")?;
    if response.status == 200 {
        Ok(())
    } else {
        Err(unexpected("/shutdown", response))
    }
}

/// One request to the backend, with this span's trace context in its
/// headers: the backend makes its handling a child of this span.
#[instrument(
    skip(backend, body),
    fields(traceparent = ferrow::field::Empty, status = ferrow::field::Empty),
    err
)]
fn call(backend: SocketAddr, path: &str, body: &str) -> Result<Response, HttpError> {
    let span = ferrow::Span::current();
    let mut headers = Headers::new();
    // None when no output records this span: the backend starts a trace.
    if let Some(context) = span.trace_context() {
        let traceparent = context.to_string();
        span.record("traceparent", traceparent.as_str());
        headers.add("traceparent", &traceparent);
        if let Some(state) = context.trace_state() {
            headers.add("tracestate", state);
        }
    }
    let response = http::send(backend, &Request::post(path, headers, body), CALL_TIMEOUT)?;
    span.record("status", response.status);
    Ok(response)
}
