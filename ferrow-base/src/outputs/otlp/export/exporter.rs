//! The exporter: queues filled by the application's threads, emptied by one
//! background thread (`ferrow-otlp`) that batches, encodes, sends and
//! retries.
//!
//! Spans and log records have a queue each, both of
//! `OTEL_BSP_MAX_QUEUE_SIZE` items, so that a flood of one cannot crowd out
//! the other. A push never waits for the network or for the thread: a
//! closed span's record stays in its slot (`slots.rs`) and only the slot's
//! index is queued, in a ring of atomics (`ring.rs`); a log record takes
//! its shard of the log queue's lock for a `push_back` (`queue.rs`). A full
//! queue drops the item and counts it. The thread sends a batch every
//! `OTEL_BSP_SCHEDULE_DELAY`, or at once when a full batch is waiting,
//! reading spans out of their slots and giving the slots back a batch at
//! a time.
//! If the thread stops (it should not; a panic is caught), pushes go on
//! working as drops.

use std::collections::VecDeque;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicBool, AtomicPtr, AtomicU32, AtomicU64, Ordering};
use std::sync::{mpsc, Arc, Condvar, Mutex, MutexGuard, PoisonError};
use std::thread::{self, JoinHandle};
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

use crate::collect::Time;
use crate::core::fork;
use crate::core::identity::random;
use crate::{Id, TraceContext};

use crate::otlp::encode::{gzip, json, proto};
use crate::otlp::export::redact::Secrets;
#[cfg(test)]
use crate::otlp::export::report::Stats;
use crate::otlp::export::report::{quoted, Failure, Reporter};
use crate::otlp::queue::ring::Ring;
use crate::otlp::queue::sharded::Queue;
use crate::otlp::record::model::StatusCode;
use crate::otlp::record::model::{LogData, Resource, SpanData};
use crate::otlp::record::recycle;
use crate::otlp::record::slots::{self, Closed, Slots};
use crate::otlp::sample::pending::{Closing, Work};
use crate::otlp::sample::Sampling;
use crate::otlp::settings::read::{Protocol, Resolved, Signal, Target};
use crate::otlp::transport::backoff::{Backoff, XorShift};
use crate::otlp::transport::http::{Client, Request, SendError};
use crate::otlp::transport::http_response::Response;

/// What the two queues hold, and how each is encoded.
trait Record: Sized + Send + 'static {
    const SIGNAL: Signal;
    /// The worker's buffer for a batch of these, kept to reuse its memory.
    type Batch: Default;
    fn encode(protocol: Protocol, resource: &Resource, items: &[Self], out: &mut Vec<u8>);
    fn batch_buffer(worker: &mut Worker) -> &mut Self::Batch;
    /// Takes up to `max` queued items into `batch` (which is empty) and
    /// returns them.
    fn take_batch<'a>(shared: &Shared, max: usize, batch: &'a mut Self::Batch) -> &'a [Self];
    /// Empties a batch that is done with, handing its memory back to the
    /// application's threads.
    fn recycle(batch: &mut Self::Batch);
    /// Empties the queue; returns how many items it held.
    fn clear(shared: &Shared) -> usize;
}

/// A batch of spans: the indices of their slots, and the records read out
/// of them (emptied after the batch, and given to slots in exchange for
/// the next batch's).
#[derive(Default)]
struct SpanBatch {
    indices: Vec<u32>,
    records: Vec<SpanData>,
    taken: usize,
}

impl Record for SpanData {
    const SIGNAL: Signal = Signal::Traces;
    type Batch = SpanBatch;
    fn encode(protocol: Protocol, resource: &Resource, items: &[SpanData], out: &mut Vec<u8>) {
        match protocol {
            Protocol::Protobuf => proto::encode_traces(resource, items, out),
            Protocol::Json => json::encode_traces(resource, items, out),
        }
    }
    fn batch_buffer(worker: &mut Worker) -> &mut SpanBatch {
        &mut worker.span_batch
    }
    fn take_batch<'a>(shared: &Shared, max: usize, batch: &'a mut SpanBatch) -> &'a [SpanData] {
        batch.indices.clear();
        shared.spans.pop_into(max, &mut batch.indices);
        let mut taken = 0;
        for at in 0..batch.indices.len() {
            if taken == batch.records.len() {
                batch.records.push(slots::empty_record());
            }
            let index = batch.indices[at];
            if shared.slots.take_queued(index, &mut batch.records[taken]) {
                // Only slots whose record was read out are freed.
                batch.indices[taken] = index;
                taken += 1;
            }
        }
        shared.slots.give_back(&batch.indices[..taken]);
        batch.taken = taken;
        &batch.records[..taken]
    }
    fn recycle(batch: &mut SpanBatch) {
        for record in &mut batch.records[..batch.taken] {
            slots::clear_record(record);
        }
        batch.taken = 0;
    }
    fn clear(shared: &Shared) -> usize {
        let mut indices = Vec::new();
        while shared.spans.pop_into(usize::MAX, &mut indices) > 0 {}
        for &index in &indices {
            shared.slots.discard_queued(index);
        }
        indices.len()
    }
}

impl Record for LogData {
    const SIGNAL: Signal = Signal::Logs;
    type Batch = VecDeque<LogData>;
    fn encode(protocol: Protocol, resource: &Resource, items: &[LogData], out: &mut Vec<u8>) {
        match protocol {
            Protocol::Protobuf => proto::encode_logs(resource, items, out),
            Protocol::Json => json::encode_logs(resource, items, out),
        }
    }
    fn batch_buffer(worker: &mut Worker) -> &mut VecDeque<LogData> {
        &mut worker.log_batch
    }
    fn take_batch<'a>(
        shared: &Shared,
        max: usize,
        batch: &'a mut VecDeque<LogData>,
    ) -> &'a [LogData] {
        shared.logs.take_batch(max, batch);
        batch.make_contiguous()
    }
    fn recycle(batch: &mut VecDeque<LogData>) {
        recycle::give_back(batch.drain(..).map(|log| log.attributes));
    }
    fn clear(shared: &Shared) -> usize {
        shared.logs.clear()
    }
}

/// What the application's threads and the exporter's share.
struct Shared {
    /// The records of open and queued spans.
    slots: Arc<Slots>,
    /// The slots of closed spans, waiting to be sent.
    spans: Ring,
    logs: Queue<LogData>,
    batch_size: usize,
    /// False once the thread has stopped (or never started): pushes are
    /// drops then.
    running: AtomicBool,
    /// Set as shutdown stops the thread: spans that close from then on
    /// were open at shutdown, and are said as such rather than as drops.
    shut_down: AtomicBool,
    /// Spans that closed after shutdown stopped the thread.
    closed_late: AtomicU64,
    control: Mutex<Control>,
    /// Wakes the exporter's thread: a full batch, a flush, shutdown.
    wake_exporter: Condvar,
    /// Wakes callers of `flush` and `shutdown`.
    wake_callers: Condvar,
    reporter: Mutex<Reporter>,
    sampling: Sampling,
}

#[derive(Default)]
struct Control {
    batch_waiting: bool,
    flush_requested: u64,
    flush_done: u64,
    shutdown: Option<Instant>,
    /// The thread has said its last words and is about to return.
    finished: bool,
    /// `shutdown` stopped waiting for the thread: it must stay quiet.
    abandoned: bool,
    /// The drops and totals were said (by the thread as it finished, or by
    /// `shutdown` as it gave up): they are said once.
    last_words_said: bool,
}

impl Shared {
    fn control(&self) -> MutexGuard<'_, Control> {
        self.control.lock().unwrap_or_else(PoisonError::into_inner)
    }

    fn reporter(&self) -> MutexGuard<'_, Reporter> {
        self.reporter.lock().unwrap_or_else(PoisonError::into_inner)
    }

    fn shutdown_deadline(&self) -> Option<Instant> {
        self.control().shutdown
    }

    fn report_drops(&self, last: bool) {
        let (spans, logs) = (self.spans.dropped(), self.logs.dropped());
        self.reporter()
            .queue_drops(Instant::now(), spans, logs, last);
        if let Some(early) = self.sampling.early_report(Instant::now(), last) {
            self.reporter().say(&early);
        }
    }

    /// Queues the spans of traces a tail rule kept, and discards those of
    /// dropped ones (the pending traces' lock is released by now); true
    /// if a full batch waits now.
    fn settle(&self, work: Work) -> bool {
        let mut batch_waiting = false;
        for index in work.queue {
            let queued = if self.running.load(Ordering::Relaxed) {
                self.spans.push(index)
            } else {
                None
            };
            match queued {
                Some(waiting) => batch_waiting |= waiting == self.batch_size,
                None => {
                    self.spans.count_dropped(1);
                    self.slots.discard_queued(index);
                }
            }
        }
        for index in work.discard {
            self.slots.discard_queued(index);
        }
        batch_waiting
    }

    /// Stops taking spans, for shutdown: those that close from now on
    /// are counted as closed late. Spans that made it into the queue
    /// after the last batch was taken closed during shutdown too.
    fn stop_for_shutdown(&self) {
        self.shut_down.store(true, Ordering::SeqCst);
        self.running.store(false, Ordering::SeqCst);
        let late = SpanData::clear(self) as u64;
        self.closed_late.fetch_add(late, Ordering::Relaxed);
    }

    /// Says how many spans were open as shutdown stopped the thread (they
    /// are sent when they close, and they close too late): those that
    /// closed since and those open still.
    fn report_still_open(&self) {
        let count = self.closed_late.load(Ordering::Relaxed) + self.slots.count_open() as u64;
        self.reporter().still_open(count);
    }

    /// Writes the lines the reporter queued, holding no lock: standard
    /// error may block (a full pipe nobody reads), and neither the
    /// reporter nor the control may be held by a thread that waits for
    /// it, or shutdown would wait too.
    fn write_reports(&self) {
        let (lines, sink) = self.reporter().take_lines();
        for line in lines {
            sink.report(&line);
        }
    }
}

/// The exporter, as the collector holds it (behind an `Arc`: every method
/// takes `&self`).
pub(crate) struct Exporter {
    /// What the application's threads and the exporter's share: an
    /// `Arc<Shared>` turned into a pointer, so that a forked child can put
    /// fresh state in place of what it inherited. The one it points to is
    /// released in `drop`; those it pointed to before a fork are the
    /// parent's, copied, and are left as they are (their locks may be held
    /// by a thread that does not exist in the child).
    current: AtomicPtr<Shared>,
    /// The fork epoch `current` was made in.
    epoch: AtomicU32,
    /// Taken to replace `current` after a fork.
    restart: Mutex<()>,
    config: Resolved,
    thread: Mutex<Option<JoinHandle<()>>>,
    exports_spans: bool,
    exports_logs: bool,
    export_timeout: Duration,
}

impl Shared {
    /// Empty queues and slots for `config`, with `reporter`; slots' ids
    /// start at `generation` (after a fork, so that an id of a span the
    /// parent had open names none of the child's).
    fn new(config: &Resolved, reporter: Reporter, generation: u32) -> Shared {
        Shared {
            // Room for a full queue, and a batch's worth of spans open.
            slots: Slots::with_first_generation(
                config
                    .max_queue_size
                    .saturating_add(config.max_export_batch_size),
                generation,
            ),
            spans: Ring::new(config.max_queue_size),
            logs: Queue::new(config.max_queue_size),
            batch_size: config.max_export_batch_size.max(1),
            running: AtomicBool::new(false),
            shut_down: AtomicBool::new(false),
            closed_late: AtomicU64::new(0),
            control: Mutex::new(Control::default()),
            wake_exporter: Condvar::new(),
            wake_callers: Condvar::new(),
            reporter: Mutex::new(reporter),
            sampling: Sampling::new(&config.sampling),
        }
    }
}

/// Starts the `ferrow-otlp` thread on `shared`; `None` (said) if it could
/// not be.
fn spawn_worker(shared: &Arc<Shared>, config: &Resolved) -> Option<JoinHandle<()>> {
    shared.running.store(true, Ordering::SeqCst);
    let for_thread = shared.clone();
    let worker_config = config.clone();
    let spawned = thread::Builder::new()
        .name("ferrow-otlp".into())
        .spawn(move || run(for_thread, worker_config));
    match spawned {
        Ok(handle) => {
            if config.traces.is_some() {
                // While the thread starts.
                shared.slots.prepare();
            }
            Some(handle)
        }
        Err(e) => {
            shared.running.store(false, Ordering::SeqCst);
            shared.reporter().say(&format!(
                "cannot start the exporter's thread: {}; nothing is exported",
                e
            ));
            shared.write_reports();
            None
        }
    }
}

impl Exporter {
    /// Reports the configuration's problems once, then starts the
    /// `ferrow-otlp` thread (none when nothing is to be exported).
    pub(crate) fn start(mut config: Resolved) -> Exporter {
        let mut reporter = Reporter::new(config.report.clone(), config.export_timeout);
        for problem in config.take_problems() {
            reporter.say(&problem);
        }
        let (epoch, _) = fork::check();
        let shared = Arc::new(Shared::new(&config, reporter, 0));
        // On the application's thread, as it sets the exporter up.
        shared.write_reports();
        let exports = config.traces.is_some() || config.logs.is_some();
        let thread = if exports {
            spawn_worker(&shared, &config)
        } else {
            None
        };
        Exporter {
            current: AtomicPtr::new(Arc::into_raw(shared) as *mut Shared),
            epoch: AtomicU32::new(epoch),
            restart: Mutex::new(()),
            exports_spans: config.traces.is_some(),
            exports_logs: config.logs.is_some(),
            export_timeout: config.export_timeout,
            config,
            thread: Mutex::new(thread),
        }
    }

    /// The state shared with the exporter's thread: in a forked child,
    /// fresh state and a thread of its own the first time it is asked for
    /// after the fork was noticed (a load and a compare otherwise).
    #[inline]
    fn shared(&self) -> &Shared {
        if fork::epoch() != self.epoch.load(Ordering::Relaxed) {
            self.after_fork();
        }
        // SAFETY: `current` always holds a pointer from `Arc::into_raw`
        // whose count this exporter owns: released only in `drop` (which
        // takes `&mut self`, so no `&Shared` from `&self` outlives it),
        // or never, for one replaced after a fork.
        unsafe { &*self.current.load(Ordering::Acquire) }
    }

    /// A counted handle on the current shared state.
    fn shared_arc(&self) -> Arc<Shared> {
        let shared: *const Shared = self.shared();
        // SAFETY: `shared` came from `Arc::into_raw` and the exporter holds
        // a count of it (see `shared`): one more, for the handle made.
        unsafe {
            Arc::increment_strong_count(shared);
            Arc::from_raw(shared)
        }
    }

    /// In a forked child: puts fresh queues and slots, and a thread of its
    /// own, in place of the parent's copied state, which is left alone
    /// (the parent sends what it held; a lock its thread held at the
    /// fork would stay held here forever). Spans recorded in the child
    /// before the fork was noticed are in that copy, and are not sent.
    #[cold]
    fn after_fork(&self) {
        let restart = self.restart.lock().unwrap_or_else(PoisonError::into_inner);
        let epoch = fork::epoch();
        if self.epoch.load(Ordering::Acquire) == epoch {
            return;
        }
        // The parent's thread is not in this process: neither join nor
        // detach it.
        std::mem::forget(
            self.thread
                .lock()
                .unwrap_or_else(PoisonError::into_inner)
                .take(),
        );
        let mut reporter = Reporter::new(self.config.report.clone(), self.config.export_timeout);
        // SAFETY: as in `shared`: the parent's copy is never released. Only
        // its lock-free counts are read.
        let inherited = unsafe { &*self.current.load(Ordering::Acquire) };
        let queued = inherited.spans.len() + inherited.logs.len();
        reporter.say(&format!(
            "a forked child (process {}): exporting from a thread of its own; the {} \
             spans and log records queued in the parent's copy when the fork was noticed \
             are not sent from here",
            std::process::id(),
            queued
        ));
        // A generation no id of the parent's spans is likely to carry.
        let generation = random::span_id().to_bytes()[0..4]
            .iter()
            .fold(0u32, |g, b| g << 8 | u32::from(*b));
        let shared = Arc::new(Shared::new(&self.config, reporter, generation));
        let thread = if self.exports_anything() {
            spawn_worker(&shared, &self.config)
        } else {
            None
        };
        *self.thread.lock().unwrap_or_else(PoisonError::into_inner) = thread;
        self.current
            .store(Arc::into_raw(shared) as *mut Shared, Ordering::Release);
        self.epoch.store(epoch, Ordering::Release);
        // Written with no lock held: standard error may block.
        drop(restart);
        // SAFETY: as in `shared`, for the pointer just stored.
        unsafe { &*self.current.load(Ordering::Acquire) }.write_reports();
    }

    /// Whether spans are exported at all (a collector need not build them
    /// otherwise).
    pub(crate) fn exports_spans(&self) -> bool {
        self.exports_spans
    }

    pub(crate) fn exports_logs(&self) -> bool {
        self.exports_logs
    }

    /// Where spans are recorded while open.
    pub(crate) fn slots(&self) -> &Arc<Slots> {
        &self.shared().slots
    }

    /// The head sampler's counts and the traces pending a tail decision.
    pub(crate) fn sampling(&self) -> &Sampling {
        &self.shared().sampling
    }

    /// Closes span `id` (read the clock for its end), queuing it; never
    /// waits. A span of a trace the head sampler dropped waits for its
    /// trace's tail decision instead.
    pub(crate) fn close_span(&self, id: Id, end: Time) {
        if !Slots::could_name_a_slot(id) {
            return;
        }
        let shared = self.shared();
        let pending = match shared.sampling.pending() {
            Some(pending) => pending,
            None => {
                let closed = shared
                    .slots
                    .close(id, Some(end), |index| queue_span(shared, index));
                return self.woken_at(shared, closed);
            }
        };
        let mut work = Work::default();
        let closed = shared.slots.close_with(id, Some(end), |index, span, took| {
            if span.flags & u32::from(TraceContext::SAMPLED) != 0 {
                return queue_span(shared, index);
            }
            let error = span.status.code == StatusCode::Error;
            let matched = pending.matching(error, took);
            match pending.closed(span.trace_id, span.span_id, index, matched, &mut work) {
                Closing::Queue => queue_span(shared, index),
                // Kept in its slot, as if queued, until its trace is
                // decided.
                Closing::Hold => Some(0),
                Closing::Discard => None,
            }
        });
        if shared.settle(work) {
            self.wake_for_batch(shared);
        }
        self.woken_at(shared, closed);
    }

    /// An `ERROR` event of the undecided or dropped trace `trace` outside
    /// its recorded spans.
    pub(crate) fn error_in_trace(&self, trace: [u8; 16]) {
        let shared = self.shared();
        if let Some(pending) = shared.sampling.pending() {
            let mut work = Work::default();
            pending.error(trace, &mut work);
            if shared.settle(work) {
                self.wake_for_batch(shared);
            }
        }
    }

    /// Queues a finished span; never waits. (The collector writes its
    /// records in place; this queues one built whole.)
    #[cfg(test)]
    pub(crate) fn push_span(&self, span: SpanData) {
        if !self.exports_spans {
            return;
        }
        let shared = self.shared();
        if !shared.running.load(Ordering::Relaxed) {
            shared.spans.count_dropped(1);
            return;
        }
        let slots = &shared.slots;
        let reserved = match slots.reserve() {
            Some(reserved) => reserved,
            None => return shared.spans.count_dropped(1),
        };
        let id = slots.open(reserved, None, |record| *record = span);
        let closed = slots.close(id, None, |index| queue_span(shared, index));
        self.woken_at(shared, closed);
    }

    fn woken_at(&self, shared: &Shared, closed: Closed) {
        if closed == Closed::Queued(shared.batch_size) {
            self.wake_for_batch(shared);
        }
    }

    /// Queues a log record; never waits.
    pub(crate) fn push_log(&self, log: LogData) {
        if !self.exports_logs {
            return;
        }
        let shared = self.shared();
        if !shared.running.load(Ordering::Relaxed) {
            shared.logs.count_dropped(1);
            return;
        }
        if shared.logs.push(log) == Some(shared.batch_size) {
            self.wake_for_batch(shared);
        }
    }

    /// Wakes the thread as a queue reaches a full batch (not on every
    /// push). A hand-off, once a batch: where a fork is looked for too
    /// (the next call then finds a thread of the child's own).
    fn wake_for_batch(&self, shared: &Shared) {
        fork::check();
        let mut control = shared.control();
        control.batch_waiting = true;
        shared.wake_exporter.notify_one();
    }

    /// Sends everything queued now and waits until it is sent or lost, or
    /// `timeout` passes; true if it was done in time.
    pub(crate) fn flush(&self, timeout: Duration) -> bool {
        let deadline = deadline_after(timeout);
        // A hand-off: a forked child gets its own thread first.
        fork::check();
        let mut control = self.shared().control();
        if control.finished || !self.shared().running.load(Ordering::SeqCst) {
            return self.shared().spans.len() == 0 && self.shared().logs.len() == 0;
        }
        control.flush_requested += 1;
        let wanted = control.flush_requested;
        self.shared().wake_exporter.notify_one();
        while control.flush_done < wanted && !control.finished {
            let (woken, waited) = wait_until(&self.shared().wake_callers, control, deadline);
            control = woken;
            if !waited {
                return false;
            }
        }
        control.flush_done >= wanted
    }

    /// Sends what is left, then stops the thread. Returns by `deadline` or
    /// after the export timeout, whichever comes first, whether or not the
    /// collector answered; true if the thread finished in time (it is
    /// joined then, and left behind otherwise). Later calls return at once.
    pub(crate) fn shutdown(&self, deadline: Instant) -> bool {
        // In a forked child, the thread is the parent's: the child's own
        // takes its place before anything waits for it.
        fork::check();
        let _ = self.shared();
        let handle = self
            .thread
            .lock()
            .unwrap_or_else(PoisonError::into_inner)
            .take();
        let handle = match handle {
            Some(handle) => handle,
            None => return self.shared().control().finished || !self.exports_anything(),
        };
        let deadline = deadline.min(deadline_after(self.export_timeout));
        // The thread stops sending a little earlier, to have the time to
        // say what was lost and finish before the caller's deadline.
        let time = deadline.saturating_duration_since(Instant::now());
        let margin = (time / 5).min(SHUTDOWN_MARGIN);
        let mut control = self.shared().control();
        control.shutdown = Some(deadline - margin);
        self.shared().wake_exporter.notify_one();
        // Half the margin is left for writing the last words, should the
        // thread not finish.
        let give_up = deadline - margin / 2;
        while !control.finished {
            let (woken, waited) = wait_until(&self.shared().wake_callers, control, give_up);
            control = woken;
            if !waited {
                break;
            }
        }
        if control.finished {
            // It wrote its last lines before saying it had finished.
            drop(control);
            let _ = handle.join();
            return true;
        }
        // The thread is stuck (a host name that does not resolve, or
        // standard error that blocks): leave it, and say what it had not
        // sent.
        control.abandoned = true;
        let last_words = !std::mem::replace(&mut control.last_words_said, true);
        drop(control);
        // Spans that close from now on are said as still open.
        self.shared().shut_down.store(true, Ordering::SeqCst);
        self.shared().running.store(false, Ordering::SeqCst);
        let (spans, logs) = (
            SpanData::clear(self.shared()),
            LogData::clear(self.shared()),
        );
        let mut reporter = self.shared().reporter();
        for (signal, count) in [(Signal::Traces, spans), (Signal::Logs, logs)] {
            if count > 0 {
                reporter.say(&format!(
                    "{} {} not sent: the exporter did not finish before shutdown's deadline",
                    count,
                    signal.items(count as u64)
                ));
            }
        }
        drop(reporter);
        if last_words {
            self.shared().report_drops(true);
            self.shared().report_still_open();
            self.shared().reporter().summary();
        }
        self.write_reports_until(deadline);
        false
    }

    /// Writes the reporter's lines on a thread of its own, waiting for it
    /// until `deadline` at most: standard error may block for good.
    fn write_reports_until(&self, deadline: Instant) {
        let shared = self.shared_arc();
        let (done, written) = mpsc::channel();
        let writer = thread::Builder::new()
            .name("ferrow-otlp-report".into())
            .spawn(move || {
                shared.write_reports();
                let _ = done.send(());
            });
        if writer.is_ok() {
            let left = deadline.saturating_duration_since(Instant::now());
            let _ = written.recv_timeout(left);
        }
    }

    /// What was sent, lost and dropped so far.
    #[cfg(test)]
    pub(crate) fn stats(&self) -> Stats {
        let mut stats = self.shared().reporter().stats();
        stats.spans.dropped = self.shared().spans.dropped();
        stats.logs.dropped = self.shared().logs.dropped();
        stats
    }

    fn exports_anything(&self) -> bool {
        self.exports_spans || self.exports_logs
    }
}

// The collector shares one exporter between every thread of the
// application.
const _: fn() = || {
    fn shared_across_threads<T: Send + Sync>() {}
    shared_across_threads::<Exporter>();
};

impl Drop for Exporter {
    /// An exporter dropped without `shutdown` still stops its thread,
    /// without waiting for anything to be sent.
    fn drop(&mut self) {
        let current = *self.current.get_mut();
        if fork::check().0 != *self.epoch.get_mut() {
            // The parent's copied state, in a forked child: not touched.
            return;
        }
        // SAFETY: `current` came from `Arc::into_raw` and this exporter
        // owns that count (see `shared`); nothing borrows it past `&mut
        // self`.
        let shared = unsafe { Arc::from_raw(current) };
        let mut control = shared.control();
        if control.shutdown.is_none() {
            control.shutdown = Some(Instant::now());
            shared.wake_exporter.notify_one();
        }
    }
}

/// Offers a closed span's slot to the queue; `None` when it is not taken
/// (counted as dropped, or as closed after shutdown).
fn queue_span(shared: &Shared, index: u32) -> Option<usize> {
    if !shared.running.load(Ordering::Relaxed) {
        if shared.shut_down.load(Ordering::Relaxed) {
            shared.closed_late.fetch_add(1, Ordering::Relaxed);
        } else {
            shared.spans.count_dropped(1);
        }
        return None;
    }
    shared.spans.push(index)
}

/// How much sooner than shutdown's deadline the thread stops sending.
const SHUTDOWN_MARGIN: Duration = Duration::from_millis(50);

fn deadline_after(timeout: Duration) -> Instant {
    let now = Instant::now();
    now.checked_add(timeout)
        .unwrap_or_else(|| now + Duration::from_secs(365 * 24 * 3600))
}

/// The thread's body: the worker, with a panic caught so that it cannot
/// reach the application.
fn run(shared: Arc<Shared>, config: Resolved) {
    let worker_shared = shared.clone();
    let outcome = panic::catch_unwind(AssertUnwindSafe(move || {
        Worker::new(worker_shared, config).run();
    }));
    if outcome.is_err() {
        shared.running.store(false, Ordering::SeqCst);
        let (spans, logs) = (SpanData::clear(&shared), LogData::clear(&shared));
        shared.spans.count_dropped(spans as u64);
        shared.logs.count_dropped(logs as u64);
        if !shared.control().abandoned {
            shared.reporter().say(
                "the exporter stopped after an internal error; spans and log records \
                 are dropped from now on",
            );
        }
        shared.write_reports();
        shared.control().finished = true;
        shared.wake_callers.notify_all();
    }
}

struct Worker {
    shared: Arc<Shared>,
    config: Resolved,
    client: Client,
    backoff: Backoff,
    body: Vec<u8>,
    /// Compresses the body when the target asks for it.
    compressor: gzip::Compressor,
    span_batch: SpanBatch,
    log_batch: VecDeque<LogData>,
}

/// How one request ended.
enum Attempt {
    Accepted(Response),
    /// Worth trying again: the failure, and a delay the server asked for.
    Retry(Failure, Option<Duration>),
    Lost(Failure),
}

impl Worker {
    fn new(shared: Arc<Shared>, config: Resolved) -> Worker {
        Worker {
            backoff: Backoff::new(config.retry, XorShift::from_time_and_pid()),
            shared,
            config,
            client: Client::new(),
            body: Vec::new(),
            compressor: gzip::Compressor::default(),
            span_batch: SpanBatch::default(),
            log_batch: VecDeque::new(),
        }
    }

    fn run(mut self) {
        #[cfg(test)]
        if self.config.panic_on_start {
            panic!("the exporter's thread was told to panic");
        }
        let mut next_export = deadline_after(self.config.schedule_delay);
        loop {
            let (shutdown, flush) = self.wait(next_export);
            if let Some(deadline) = shutdown {
                self.drain(deadline);
                break;
            }
            self.send_full_batches();
            if self.config.traces.is_some() {
                self.shared.slots.prepare_ahead();
            }
            let flushing = flush.is_some();
            if flushing || Instant::now() >= next_export {
                self.send_queued();
                next_export = deadline_after(self.config.schedule_delay);
            }
            if let Some(pending) = self.shared.sampling.pending() {
                let mut work = Work::default();
                pending.expire(Instant::now(), &mut work);
                self.shared.settle(work);
            }
            // After the batches that were waiting: the drops of a burst
            // that filled the queue are said together, not cut short by
            // the wake-up that the burst itself caused.
            self.shared.report_drops(false);
            self.shared.write_reports();
            if let Some(generation) = flush {
                let mut control = self.shared.control();
                control.flush_done = control.flush_done.max(generation);
                self.shared.wake_callers.notify_all();
            }
        }
        self.client.close_all();
        self.shared.stop_for_shutdown();
        self.lose_queued::<LogData>();
        let mut control = self.shared.control();
        if !control.abandoned && !control.last_words_said {
            control.last_words_said = true;
            self.shared.report_drops(true);
            self.shared.report_still_open();
            self.shared.reporter().summary();
            if let Some(summary) = self.shared.sampling.summary() {
                self.shared.reporter().say(&summary);
            }
        }
        drop(control);
        // Before saying it has finished: shutdown then joins a thread
        // that has nothing left to write.
        self.shared.write_reports();
        self.shared.control().finished = true;
        self.shared.wake_callers.notify_all();
    }

    /// Sleeps until the next export is due, a full batch waits, a flush is
    /// asked for or shutdown begins. Returns shutdown's deadline and the
    /// flush asked for, if any.
    fn wait(&self, next_export: Instant) -> (Option<Instant>, Option<u64>) {
        let mut control = self.shared.control();
        loop {
            let flush_asked = control.flush_requested > control.flush_done;
            if control.shutdown.is_some() || flush_asked || control.batch_waiting {
                break;
            }
            let (woken, waited) = wait_until(&self.shared.wake_exporter, control, next_export);
            control = woken;
            if !waited {
                break;
            }
        }
        control.batch_waiting = false;
        let flush = if control.flush_requested > control.flush_done {
            Some(control.flush_requested)
        } else {
            None
        };
        (control.shutdown, flush)
    }

    /// Sends batches while a full one is waiting.
    fn send_full_batches(&mut self) {
        let size = self.shared.batch_size;
        while self.shared.spans.len() >= size || self.shared.logs.len() >= size {
            if self.shared.spans.len() >= size {
                self.send_batch::<SpanData>(None);
            }
            if self.shared.logs.len() >= size {
                self.send_batch::<LogData>(None);
            }
            if self.shared.shutdown_deadline().is_some() {
                return;
            }
        }
    }

    /// Sends what is queued now (not what comes in meanwhile: a steady
    /// stream of pushes must not keep the thread here).
    fn send_queued(&mut self) {
        let size = self.shared.batch_size;
        let spans = (self.shared.spans.len() + size - 1) / size;
        let logs = (self.shared.logs.len() + size - 1) / size;
        for _ in 0..spans.max(logs) {
            if self.shared.shutdown_deadline().is_some() {
                return;
            }
            self.send_batch::<SpanData>(None);
            self.send_batch::<LogData>(None);
        }
    }

    /// At shutdown: sends everything left until `deadline`; what is left
    /// then is lost.
    fn drain(&mut self, deadline: Instant) {
        // Traces still undecided (their roots are open) go as the head
        // sampler said: dropped.
        if let Some(pending) = self.shared.sampling.pending() {
            let mut work = Work::default();
            pending.drop_all(&mut work);
            self.shared.settle(work);
        }
        while Instant::now() < deadline
            && (self.shared.spans.len() > 0 || self.shared.logs.len() > 0)
        {
            self.send_batch::<SpanData>(Some(deadline));
            self.send_batch::<LogData>(Some(deadline));
        }
        self.lose_queued::<SpanData>();
        self.lose_queued::<LogData>();
    }

    fn lose_queued<T: Record>(&mut self) {
        let left = T::clear(&self.shared) as u64;
        if let (true, Some(target)) = (left > 0, self.config.target(T::SIGNAL)) {
            let url = target.endpoint.url();
            self.shared
                .reporter()
                .lost(T::SIGNAL, &url, &Failure::Shutdown, left);
            self.shared.write_reports();
        }
    }

    /// Takes one batch off `T`'s queue and sends it.
    fn send_batch<T: Record>(&mut self, shutdown: Option<Instant>) {
        let mut batch = std::mem::take(T::batch_buffer(self));
        let items = T::take_batch(&self.shared, self.shared.batch_size, &mut batch);
        if !items.is_empty() {
            let deadline = deadline_after(self.config.export_timeout);
            let deadline = shutdown.map_or(deadline, |s| s.min(deadline));
            self.export(items, deadline);
        }
        T::recycle(&mut batch);
        *T::batch_buffer(self) = batch;
    }

    /// Encodes and sends `items`, split in halves while the request would
    /// be over the bound; retries until `deadline`.
    fn export<T: Record>(&mut self, items: &[T], deadline: Instant) {
        let target = match self.config.target(T::SIGNAL) {
            Some(target) => target.clone(),
            None => return,
        };
        let url = target.endpoint.url();
        let mut body = std::mem::take(&mut self.body);
        body.clear();
        T::encode(target.protocol, &self.config.resource, items, &mut body);
        if body.len() > self.config.max_request_bytes {
            self.body = body;
            if items.len() == 1 {
                let failure = Failure::TooLarge {
                    bound: self.config.max_request_bytes,
                };
                self.shared.reporter().lost(T::SIGNAL, &url, &failure, 1);
                self.shared.write_reports();
                return;
            }
            let (first, second) = items.split_at(items.len() / 2);
            self.export(first, deadline);
            self.export(second, deadline);
            return;
        }
        let count = items.len() as u64;
        self.backoff.reset();
        let mut compressor = std::mem::take(&mut self.compressor);
        let payload = compressor.compress(target.compression, &body);
        let outcome = self.send_with_retries(&target, payload, deadline);
        self.compressor = compressor;
        self.body = body;
        let mut reporter = self.shared.reporter();
        reporter.set_connections(self.client.connections_opened());
        match outcome {
            Ok(response) => {
                reporter.sent(T::SIGNAL, count);
                if let Some((rejected, message)) = partial_success(&response) {
                    let message = Secrets::of(&target.headers).redact(&message);
                    reporter.partial_success(T::SIGNAL, &url, count, rejected, &message);
                }
            }
            Err(failure) => reporter.lost(T::SIGNAL, &url, &failure, count),
        }
        drop(reporter);
        self.shared.write_reports();
    }

    fn send_with_retries(
        &mut self,
        target: &Target,
        body: &[u8],
        deadline: Instant,
    ) -> Result<Response, Failure> {
        loop {
            // Shutdown may have begun meanwhile, with less time than this
            // batch had.
            let deadline = match self.shared.shutdown_deadline() {
                Some(shutdown) => shutdown.min(deadline),
                None => deadline,
            };
            let failure = match self.attempt(target, body, deadline) {
                Attempt::Accepted(response) => return Ok(response),
                Attempt::Lost(failure) => return Err(failure),
                Attempt::Retry(mut failure, asked) => {
                    let backoff = self.backoff.next_delay();
                    let delay = asked.map_or(backoff, |asked| asked.max(backoff));
                    let now = Instant::now();
                    let retry_at = now.checked_add(delay);
                    if retry_at.map_or(true, |at| at >= deadline) {
                        // Say so when the receiver's wait, not ours, was
                        // the one that did not fit.
                        if let (Failure::Busy { beyond, .. }, Some(asked)) = (&mut failure, asked) {
                            if now + backoff < deadline {
                                *beyond = Some(asked);
                            }
                        }
                        return Err(failure);
                    }
                    self.pause_until(retry_at.unwrap_or(deadline), deadline);
                    failure
                }
            };
            if Instant::now() >= deadline {
                return Err(failure);
            }
        }
    }

    fn attempt(&mut self, target: &Target, body: &[u8], deadline: Instant) -> Attempt {
        let shared = self.shared.clone();
        let request = Request {
            endpoint: &target.endpoint,
            content_type: target.protocol.content_type(),
            content_encoding: target.compression.content_encoding(),
            headers: &target.headers,
            body,
            tls: target.tls.as_ref(),
            deadline: deadline.min(deadline_after(target.timeout)),
            cutoff: &|| shared.shutdown_deadline(),
        };
        match self.client.send(&request) {
            Ok(response) if (200..=299).contains(&response.status) => Attempt::Accepted(response),
            Ok(response) => {
                // Whatever the receiver says may quote our headers back.
                let secrets = Secrets::of(&target.headers);
                let reason = secrets.redact(&response.reason);
                match response.status {
                    429 | 502 | 503 | 504 => {
                        let asked = response.retry_after(unix_now());
                        Attempt::Retry(
                            Failure::Busy {
                                status: response.status,
                                reason,
                                beyond: None,
                            },
                            asked,
                        )
                    }
                    status => Attempt::Lost(Failure::Refused {
                        status,
                        said: collector_words(&response, &secrets),
                        reason,
                    }),
                }
            }
            // The same handshake would fail the same way: this batch is
            // lost, and the next one tries once more.
            Err(SendError::Tls(cause)) => Attempt::Lost(Failure::Tls(cause)),
            Err(e) if !e.is_retryable() => Attempt::Lost(Failure::Unreadable(e.to_string())),
            Err(e @ SendError::Resolve(_)) | Err(e @ SendError::Connect(_)) => {
                Attempt::Retry(Failure::Unreachable(e.to_string()), None)
            }
            Err(e) => Attempt::Retry(Failure::NoAnswer(e.to_string()), None),
        }
    }

    /// Waits before a retry; shutdown cuts the wait short when its deadline
    /// comes first.
    fn pause_until(&self, until: Instant, deadline: Instant) {
        let mut control = self.shared.control();
        loop {
            let end = match control.shutdown {
                Some(shutdown) => until.min(shutdown).min(deadline),
                None => until,
            };
            let (woken, waited) = wait_until(&self.shared.wake_exporter, control, end);
            control = woken;
            if !waited {
                return;
            }
        }
    }
}

/// Waits on `condvar` until it is woken or `end` comes; the guard back,
/// and whether it waited at all (`false`: `end` had passed already).
fn wait_until<'a, T>(
    condvar: &Condvar,
    guard: MutexGuard<'a, T>,
    end: Instant,
) -> (MutexGuard<'a, T>, bool) {
    match end.checked_duration_since(Instant::now()) {
        Some(left) if !left.is_zero() => {
            let guard = condvar
                .wait_timeout(guard, left)
                .unwrap_or_else(PoisonError::into_inner)
                .0;
            (guard, true)
        }
        _ => (guard, false),
    }
}

/// The rejected count and message of a 200's body, if it says any were
/// rejected or has a message. A body that cannot be read is taken as a
/// plain success: the request was accepted.
fn partial_success(response: &Response) -> Option<(u64, String)> {
    if response.body.is_empty() {
        return None;
    }
    let is_json = response
        .header("content-type")
        .map_or(false, |t| t.to_ascii_lowercase().contains("json"));
    let decoded = if is_json {
        json::decode_partial_success_json(&response.body)
    } else {
        proto::decode_partial_success(&response.body)
    };
    match decoded {
        Ok(Some(partial)) if partial.rejected > 0 || !partial.message.is_empty() => {
            Some((partial.rejected.max(0) as u64, partial.message))
        }
        _ => None,
    }
}

/// What a refusing collector said, if it said it in text, its secrets
/// blanked before it is cut short.
fn collector_words(response: &Response, secrets: &Secrets) -> Option<String> {
    let content_type = response.header("content-type")?.to_ascii_lowercase();
    if !(content_type.starts_with("text/") || content_type.contains("json")) {
        return None;
    }
    let text = std::str::from_utf8(&response.body).ok()?;
    let words = quoted(&secrets.redact(text));
    if words.is_empty() {
        None
    } else {
        Some(words)
    }
}

fn unix_now() -> u64 {
    SystemTime::now()
        .duration_since(UNIX_EPOCH)
        .map(|d| d.as_secs())
        .unwrap_or(0)
}
