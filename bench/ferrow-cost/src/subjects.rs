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

/// The span's target as the outputs write it: this module's path.
const TARGET: &str = module_path!();

/// `work`, logging by hand the lines the JSON output writes for it, each
/// with its own time stamp.
#[inline(never)]
pub fn work_json_by_hand(
    out: &mut impl Write,
    start: Instant,
    id: u64,
    a: u64,
    b: u64,
) -> io::Result<u64> {
    let us = |start: Instant| start.elapsed().as_nanos() as f64 / 1000.0;
    writeln!(
        out,
        "{{\"type\":\"new\",\"id\":{},\"parent\":null,\"level\":\"INFO\",\"target\":\"{}\",\"name\":\"work\",\"fields\":{{\"a\":{},\"b\":{}}},\"time_us\":{:.3},\"thread\":1}}",
        id,
        TARGET,
        a,
        b,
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

/// `text` with every run of digits replaced by `#`: lines that differ only
/// in ids, times and values compare equal.
pub fn mask_digits(text: &str) -> String {
    let mut masked = String::with_capacity(text.len());
    let mut in_digits = false;
    for c in text.chars() {
        if c.is_ascii_digit() {
            if !in_digits {
                masked.push('#');
            }
            in_digits = true;
        } else {
            in_digits = false;
            masked.push(c);
        }
    }
    masked
}
