//! The functions measured: one body, plain and under `#[instrument]`, and
//! the hand-written `writeln!` logging the file outputs are compared with.

use std::hint::black_box;
use std::io::{self, Write};
use std::time::Instant;

use ferrow_instrument::instrument;

/// The second argument of every call.
pub const KEY: u64 = 0x9e37_79b9_7f4a_7c15;

/// The body every variant runs: a chain of eight multiply-xor-shift steps,
/// some ten nanoseconds of dependent arithmetic that the optimiser cannot
/// fold away, so that a call costs about what a small real function does.
#[inline(always)]
fn mix(a: u64, b: u64) -> u64 {
    let mut x = a ^ b.rotate_left(17);
    for _ in 0..8 {
        x = (x ^ (x >> 29)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
    }
    x
}

pub fn plain(a: u64, b: u64) -> u64 {
    mix(a, b)
}

#[instrument]
pub fn instr(a: u64, b: u64) -> u64 {
    mix(a, b)
}

#[instrument(level = "trace", ret)]
pub fn instr_ret(a: u64, b: u64) -> u64 {
    mix(a, b)
}

#[inline(never)]
pub fn plain_ni(a: u64, b: u64) -> u64 {
    mix(a, b)
}

#[instrument]
#[inline(never)]
pub fn instr_ni(a: u64, b: u64) -> u64 {
    mix(a, b)
}

#[instrument(level = "trace", ret)]
#[inline(never)]
pub fn instr_ret_ni(a: u64, b: u64) -> u64 {
    mix(a, b)
}

/// The call the file outputs write: a span named `work` with two fields.
#[instrument]
#[inline(never)]
pub fn work(a: u64, b: u64) -> u64 {
    a ^ b
}

/// A span and an event in it: what the measuring thread makes while
/// another thread installs and removes a collector of its own.
#[instrument]
#[inline(never)]
pub fn step(a: u64, b: u64) -> u64 {
    ferrow::info!(a, "step");
    a ^ b
}

/// The span's target as the outputs write it: this module's path.
const TARGET: &str = module_path!();

/// Trace and span ids made by hand, as a program that logs by hand and
/// wants W3C ids would make them: a xorshift64* generator, one step per
/// 64 bits.
pub struct Ids(u64);

impl Ids {
    pub fn new(seed: u64) -> Ids {
        Ids(seed | 1)
    }

    fn next(&mut self) -> u64 {
        let mut x = self.0;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        self.0 = x;
        x.wrapping_mul(0x2545_f491_4f6c_dd1d)
    }

    /// A new root's ids: 128 bits of trace id and 64 of span id.
    pub fn root(&mut self) -> (u128, u64) {
        let high = self.next() as u128;
        (high << 64 | self.next() as u128, self.next())
    }
}

/// `work`, logging by hand the lines the JSON output writes for it, each
/// with its own time stamp, and the new span's trace and span ids in
/// lowercase hex.
#[inline(never)]
pub fn work_json_by_hand(
    out: &mut impl Write,
    start: Instant,
    id: u64,
    ids: &mut Ids,
    a: u64,
    b: u64,
) -> io::Result<u64> {
    let us = |start: Instant| start.elapsed().as_nanos() as f64 / 1000.0;
    let (trace_id, span_id) = ids.root();
    writeln!(
        out,
        "{{\"type\":\"new\",\"id\":{},\"parent\":null,\"level\":\"INFO\",\"target\":\"{}\",\"name\":\"work\",\"fields\":{{\"a\":{},\"b\":{}}},\"trace_id\":\"{:032x}\",\"span_id\":\"{:016x}\",\"time_us\":{:.3},\"thread\":1}}",
        id,
        TARGET,
        a,
        b,
        trace_id,
        span_id,
        us(start)
    )?;
    writeln!(
        out,
        "{{\"type\":\"enter\",\"id\":{},\"time_us\":{:.3},\"thread\":1}}",
        id,
        us(start)
    )?;
    let r = black_box(a ^ b);
    writeln!(
        out,
        "{{\"type\":\"exit\",\"id\":{},\"time_us\":{:.3},\"thread\":1}}",
        id,
        us(start)
    )?;
    writeln!(
        out,
        "{{\"type\":\"close\",\"id\":{},\"time_us\":{:.3},\"thread\":1}}",
        id,
        us(start)
    )?;
    Ok(r)
}

/// `work`, logging by hand the lines the pretty printer writes for it: the
/// opening line, and the closing one with the time the call took.
#[inline(never)]
pub fn work_pretty_by_hand(out: &mut impl Write, a: u64, b: u64) -> io::Result<u64> {
    let start = Instant::now();
    writeln!(out, "{:>5} ┌─ work a={} b={} [{}]", "INFO", a, b, TARGET)?;
    let r = black_box(a ^ b);
    writeln!(
        out,
        "      └─ work closed after {}µs",
        start.elapsed().as_micros()
    )?;
    Ok(r)
}

/// `text` with every number and every hex id replaced by `#`: lines that
/// differ only in ids, times and values compare equal. A word (a run of
/// ASCII letters and digits) is masked when it is all hex digits with at
/// least one decimal digit among them (`1`, both halves of `0.000`, a
/// trace id), and kept otherwise (`a`, `b`, `fade`, `type`).
pub fn mask_digits(text: &str) -> String {
    let mut masked = String::with_capacity(text.len());
    let mut rest = text;
    while let Some(c) = rest.chars().next() {
        if c.is_ascii_alphanumeric() {
            let end = rest
                .find(|c: char| !c.is_ascii_alphanumeric())
                .unwrap_or(rest.len());
            let word = &rest[..end];
            if word
                .bytes()
                .all(|b| b.is_ascii_hexdigit() && !b.is_ascii_uppercase())
                && word.bytes().any(|b| b.is_ascii_digit())
            {
                masked.push('#');
            } else {
                masked.push_str(word);
            }
            rest = &rest[end..];
        } else {
            masked.push(c);
            rest = &rest[c.len_utf8()..];
        }
    }
    masked
}
