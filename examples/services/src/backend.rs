//! The backend: a stock and a price list behind HTTP on 127.0.0.1. Each
//! request is handled in the trace of the caller when it sent a valid
//! `traceparent`, and in a new trace otherwise.

use std::collections::HashMap;
use std::fmt;
use std::io::BufReader;
use std::net::{TcpListener, TcpStream};
use std::thread;
use std::time::Duration;

use ferrow::TraceContext;
use ferrow_instrument::instrument;

use crate::http::{self, Headers, HttpError, Request, Response};

/// How long a connection may take to send its request or read the answer.
const CONNECTION_TIMEOUT: Duration = Duration::from_secs(5);

/// Serves requests until `POST /shutdown`, one connection at a time: the
/// front makes one call at a time, and a client that stalls holds the
/// others up for `CONNECTION_TIMEOUT` at most.
pub fn run(port: u16) -> Result<(), String> {
    let listener = TcpListener::bind(("127.0.0.1", port))
        .map_err(|e| format!("cannot listen on 127.0.0.1:{}: {}", port, e))?;
    ferrow::info!(port, "listening");
    let mut shop = Shop::new();
    for stream in listener.incoming() {
        match stream {
            Ok(stream) => {
                if serve(&mut shop, stream) == Next::Stop {
                    break;
                }
            }
            Err(e) => {
                // Out of file descriptors, say: wait a little, go on.
                ferrow::warn!(error = %e, "accept failed");
                thread::sleep(Duration::from_millis(10));
            }
        }
    }
    ferrow::info!("stopped");
    Ok(())
}

#[derive(PartialEq)]
enum Next {
    Serve,
    Stop,
}

/// Reads one request from `stream`, answers it and closes the connection.
fn serve(shop: &mut Shop, stream: TcpStream) -> Next {
    let _ = stream.set_read_timeout(Some(CONNECTION_TIMEOUT));
    let _ = stream.set_write_timeout(Some(CONNECTION_TIMEOUT));
    let (response, next) = match http::read_request(&mut BufReader::new(&stream)) {
        // A readiness probe: connected, sent nothing.
        Ok(None) => return Next::Serve,
        Ok(Some(request)) => {
            let caller = caller_context(&request.headers);
            let stop = request.method == "POST" && request.path == "/shutdown";
            let response = handle(shop, &request, caller);
            let next = if stop && response.status == 200 {
                Next::Stop
            } else {
                Next::Serve
            };
            (response, next)
        }
        Err(HttpError::Io(e)) => {
            // A timeout or a reset: nobody to answer.
            ferrow::warn!(error = %e, "reading a request failed");
            return Next::Serve;
        }
        Err(e) => {
            ferrow::warn!(error = %e, status = e.status(), "refused a request");
            (Response::text(e.status(), e.to_string()), Next::Serve)
        }
    };
    if let Err(e) = http::write_response(&mut &stream, &response) {
        ferrow::warn!(error = %e, "answering failed");
    }
    http::close_after_answer(&stream);
    next
}

/// The caller's trace context: `None`, a new trace, when its `traceparent`
/// is missing or invalid. Its `tracestate` counts only next to a valid
/// `traceparent`, as W3C Trace Context says.
fn caller_context(headers: &Headers) -> Option<TraceContext> {
    let context = headers.get("traceparent")?.parse::<TraceContext>().ok()?;
    Some(match headers.get("tracestate") {
        Some(state) => context.with_trace_state(&state),
        None => context,
    })
}

/// Handles one request in the caller's trace: its span is a child of the
/// caller's span in the other process.
#[instrument(
    name = "request",
    parent = caller,
    skip(shop, request, caller),
    fields(
        method = %request.method,
        path = %request.path,
        traceparent = request.headers.get("traceparent"),
        tracestate = caller.as_ref().and_then(TraceContext::trace_state),
        status = ferrow::field::Empty,
    )
)]
fn handle(shop: &mut Shop, request: &Request, caller: Option<TraceContext>) -> Response {
    if caller.is_none() && request.headers.get("traceparent").is_some() {
        ferrow::info!("invalid traceparent: this request starts a new trace");
    }
    let response = route(shop, request);
    ferrow::Span::current().record("status", response.status);
    response
}

fn route(shop: &mut Shop, request: &Request) -> Response {
    match request.path.as_str() {
        "/reserve" | "/price" | "/shutdown" if request.method != "POST" => {
            let mut response = Response::text(405, "only POST is served here");
            response.headers.add("Allow", "POST");
            response
        }
        "/reserve" => match read_order(&request.body) {
            Ok((item, qty)) => match shop.reserve(item, qty) {
                Ok(left) => Response::text(200, left.to_string()),
                Err(e @ StockError::UnknownItem) => Response::text(404, e.to_string()),
                Err(e @ StockError::OutOfStock { .. }) => Response::text(409, e.to_string()),
            },
            Err(why) => Response::text(400, why),
        },
        "/price" => match read_order(&request.body) {
            Ok((item, qty)) => match shop.price(item, qty) {
                Ok(cents) => Response::text(200, cents.to_string()),
                Err(e) => Response::text(404, e.to_string()),
            },
            Err(why) => Response::text(400, why),
        },
        "/shutdown" => Response::text(200, "stopping"),
        _ => Response::text(404, "no such path"),
    }
}

/// An order's body: `ITEM QUANTITY`, as in `tea 2`.
fn read_order(body: &str) -> Result<(&str, u32), &'static str> {
    let mut words = body.split_whitespace();
    match (
        words.next(),
        words.next().map(str::parse::<u32>),
        words.next(),
    ) {
        (Some(item), Some(Ok(qty)), None) if (1..=1000).contains(&qty) => Ok((item, qty)),
        _ => Err("the body is `ITEM QUANTITY`, a quantity from 1 to 1000"),
    }
}

#[derive(Debug)]
enum StockError {
    UnknownItem,
    OutOfStock { left: u32 },
}

impl fmt::Display for StockError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            StockError::UnknownItem => write!(f, "no such item"),
            StockError::OutOfStock { left } => write!(f, "only {} left", left),
        }
    }
}

struct Shop {
    stock: HashMap<&'static str, u32>,
    prices: HashMap<&'static str, u32>,
}

impl Shop {
    fn new() -> Shop {
        let stock = [("tea", 12), ("cup", 3), ("pot", 1), ("kettle", 2)];
        // No kettle yet: it can be reserved, not priced.
        let prices = [("tea", 450), ("cup", 900), ("pot", 2400)];
        Shop {
            stock: stock.iter().copied().collect(),
            prices: prices.iter().copied().collect(),
        }
    }

    /// Takes `qty` of `item` out of stock; returns how many are left.
    #[instrument(skip(self), err(level = "warn"))]
    fn reserve(&mut self, item: &str, qty: u32) -> Result<u32, StockError> {
        let left = self.stock.get_mut(item).ok_or(StockError::UnknownItem)?;
        if *left < qty {
            return Err(StockError::OutOfStock { left: *left });
        }
        *left -= qty;
        Ok(*left)
    }

    /// The price of `qty` of `item`, in cents.
    #[instrument(skip(self), ret, err(level = "warn"))]
    fn price(&self, item: &str, qty: u32) -> Result<u32, StockError> {
        let cents = self.prices.get(item).ok_or(StockError::UnknownItem)?;
        Ok(cents * qty)
    }
}
