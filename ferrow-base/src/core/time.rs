//! Time as collectors are told it: one reading of the monotonic clock per
//! span start, span close and event, shared by every collector, with the
//! wall-clock time derived from it.

use std::cell::Cell;
use std::fmt;
use std::sync::Once;
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

/// A moment read from the monotonic clock, with the wall-clock time it
/// stands for.
///
/// ferrow reads the clock once where a span is made
/// ([`NewSpan::start`](crate::collect::NewSpan::start)), once where it
/// closes ([`Closed::end`](crate::collect::Closed::end)) and once per
/// event ([`Event::time`](crate::collect::Event::time)), the first time a
/// collector asks, and gives every collector that same reading: the
/// durations of one output and the timestamps of another agree to the
/// nanosecond.
///
/// The wall-clock time ([`unix_nanos`](Time::unix_nanos),
/// [`system_time`](Time::system_time)) is the system clock read once per
/// process, at ferrow's first reading of the clock (its *origin*), plus the
/// monotonic time elapsed since: times keep their order and their
/// differences whatever the system clock does, but a later step of the
/// system clock (set by hand, or after a suspend) is not followed.
///
/// ```
/// use ferrow::collect::Time;
///
/// let a = Time::now();
/// let b = Time::now();
/// assert!(b >= a);
/// assert_eq!(b.unix_nanos() - a.unix_nanos(), b.duration_since(a).as_nanos() as u64);
/// assert_eq!(b.since_origin() - a.since_origin(), b.duration_since(a));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Time {
    instant: Instant,
}

static ORIGIN_ONCE: Once = Once::new();
/// Written once inside `ORIGIN_ONCE`, read only after it.
static mut ORIGIN: Option<Origin> = None;

/// The first reading of the monotonic clock, and the system clock's time
/// at that moment, as a `SystemTime` and in Unix nanoseconds (the same).
struct Origin {
    instant: Instant,
    wall: SystemTime,
    wall_nanos: u64,
}

/// Reads the origin, the first time only.
#[inline]
fn set_origin() {
    // SAFETY: `ORIGIN` is written only here, inside `call_once`, which
    // every reader passes first.
    ORIGIN_ONCE.call_once(|| unsafe {
        let wall_nanos = SystemTime::now()
            .duration_since(UNIX_EPOCH)
            .map_or(0, nanos_u64);
        ORIGIN = Some(Origin {
            instant: Instant::now(),
            wall: UNIX_EPOCH + Duration::from_nanos(wall_nanos),
            wall_nanos,
        });
    });
}

#[inline]
fn origin() -> &'static Origin {
    set_origin();
    // SAFETY: set above; after `call_once` completes it never changes, so
    // shared references to it are all there ever are.
    match unsafe { &*std::ptr::addr_of!(ORIGIN) } {
        Some(origin) => origin,
        None => unreachable!("set by call_once"),
    }
}

/// `d` in nanoseconds, `u64::MAX` past 584 years.
#[inline]
pub(crate) fn nanos_u64(d: Duration) -> u64 {
    d.as_secs()
        .saturating_mul(1_000_000_000)
        .saturating_add(u64::from(d.subsec_nanos()))
}

impl Time {
    /// Reads the clock: the same clock, with the same origin, as the times
    /// ferrow gives collectors (for an output that times enters and exits
    /// itself).
    ///
    /// ```
    /// let before = ferrow::collect::Time::now();
    /// std::thread::sleep(std::time::Duration::from_millis(2));
    /// assert!(before.elapsed() >= std::time::Duration::from_millis(2));
    /// ```
    pub fn now() -> Time {
        // The origin first: no time is ever earlier than it.
        set_origin();
        Time {
            instant: Instant::now(),
        }
    }

    /// The monotonic reading.
    ///
    /// ```
    /// let time = ferrow::collect::Time::now();
    /// assert!(time.instant() <= std::time::Instant::now());
    /// ```
    pub fn instant(&self) -> Instant {
        self.instant
    }

    /// The time since the origin (ferrow's first reading of the clock in
    /// this process): what the json and Chrome outputs write.
    ///
    /// ```
    /// let time = ferrow::collect::Time::now();
    /// assert!(ferrow::collect::Time::now().since_origin() >= time.since_origin());
    /// ```
    pub fn since_origin(&self) -> Duration {
        self.instant.saturating_duration_since(origin().instant)
    }

    /// Nanoseconds since the Unix epoch, derived from the origin (see
    /// [`Time`]): what the OpenTelemetry exporter sends.
    ///
    /// ```
    /// use std::time::{SystemTime, UNIX_EPOCH};
    /// let wall = SystemTime::now().duration_since(UNIX_EPOCH).unwrap().as_nanos() as u64;
    /// let time = ferrow::collect::Time::now().unix_nanos();
    /// assert!(time.abs_diff(wall) < 60_000_000_000); // the same clock, within a minute
    /// ```
    pub fn unix_nanos(&self) -> u64 {
        let origin = origin();
        let since = nanos_u64(self.instant.saturating_duration_since(origin.instant));
        origin.wall_nanos.saturating_add(since)
    }

    /// [`unix_nanos`](Time::unix_nanos) as a `SystemTime`.
    ///
    /// ```
    /// use std::time::UNIX_EPOCH;
    /// let time = ferrow::collect::Time::now();
    /// let nanos = time.system_time().duration_since(UNIX_EPOCH).unwrap().as_nanos();
    /// assert_eq!(nanos, u128::from(time.unix_nanos()));
    /// ```
    pub fn system_time(&self) -> SystemTime {
        let origin = origin();
        let since = self.instant.saturating_duration_since(origin.instant);
        origin
            .wall
            .checked_add(since)
            .unwrap_or_else(|| UNIX_EPOCH + Duration::from_nanos(self.unix_nanos()))
    }

    /// The time from `earlier` to this one; zero if `earlier` is later.
    ///
    /// ```
    /// use ferrow::collect::Time;
    /// let a = Time::now();
    /// std::thread::sleep(std::time::Duration::from_millis(1));
    /// let b = Time::now();
    /// assert!(b.duration_since(a) >= std::time::Duration::from_millis(1));
    /// assert_eq!(a.duration_since(b), std::time::Duration::ZERO); // `b` is later
    /// ```
    pub fn duration_since(&self, earlier: Time) -> Duration {
        self.instant.saturating_duration_since(earlier.instant)
    }

    /// The time elapsed since this one.
    ///
    /// ```
    /// let time = ferrow::collect::Time::now();
    /// let later = ferrow::collect::Time::now();
    /// assert!(time.elapsed() >= later.duration_since(time));
    /// ```
    pub fn elapsed(&self) -> Duration {
        self.instant.elapsed()
    }
}

impl fmt::Debug for Time {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Time({:?} since the origin)", self.since_origin())
    }
}

/// A time read the first time it is asked for, then the same for every
/// later ask: a collector that never asks costs no clock reading.
pub(crate) struct Lazy(Cell<Option<Time>>);

impl Lazy {
    #[inline]
    pub(crate) fn new() -> Lazy {
        Lazy(Cell::new(None))
    }

    #[inline]
    pub(crate) fn get(&self) -> Time {
        match self.0.get() {
            Some(time) => time,
            None => {
                let time = Time::now();
                self.0.set(Some(time));
                time
            }
        }
    }
}
