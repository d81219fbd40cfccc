//! Requests served side by side by a pool of workers that share a name, as
//! an async runtime's are, printed by the pretty output: each line says
//! which worker wrote it and which request it belongs to.
//!
//! ```text
//! cargo run -p ferrow --example async_workers
//! ```
//!
//! The executor is a few lines of its own (a queue of tasks, each polled
//! by whichever worker is free), so that the example needs no runtime.

use std::collections::VecDeque;
use std::future::Future;
use std::pin::Pin;
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::thread;
use std::time::{Duration, Instant};

use ferrow::Instrument;

type Task = Pin<Box<dyn Future<Output = ()> + Send>>;

/// A task that is not ready goes back to the end of the queue: there is
/// nothing to wake.
struct Requeue;

impl Wake for Requeue {
    fn wake(self: Arc<Self>) {}
}

/// Ready once `until` has passed; until then, gives the worker to others.
struct Pause {
    until: Instant,
}

impl Future for Pause {
    type Output = ();

    fn poll(self: Pin<&mut Self>, _: &mut Context<'_>) -> Poll<()> {
        if Instant::now() >= self.until {
            Poll::Ready(())
        } else {
            Poll::Pending
        }
    }
}

fn pause(millis: u64) -> Pause {
    Pause {
        until: Instant::now() + Duration::from_millis(millis),
    }
}

async fn handle(id: u64) {
    ferrow::info!("reading");
    pause(1).await;
    async {
        pause(2).await;
        ferrow::info!(rows = id * 3, "loaded");
    }
    .instrument(ferrow::info_span!("query", table = "orders"))
    .await;
    ferrow::info!("writing");
}

fn main() {
    ferrow::collect::set_global(ferrow::fmt::Pretty::stderr()).expect("the only collector");
    ferrow::info!("serving 3 requests on 2 workers");
    // Each request a trace of its own: its span is made here, outside any
    // other, and carried into the task by `instrument`.
    let queue: VecDeque<Task> = (1..=3)
        .map(|id| Box::pin(handle(id).instrument(ferrow::info_span!("request", id))) as Task)
        .collect();
    let queue = Arc::new(Mutex::new(queue));
    let workers: Vec<_> = (0..2)
        .map(|_| {
            let queue = queue.clone();
            thread::Builder::new()
                .name("tokio-runtime-worker".into())
                .spawn(move || {
                    let waker = Waker::from(Arc::new(Requeue));
                    let mut cx = Context::from_waker(&waker);
                    loop {
                        let task = queue.lock().unwrap().pop_front();
                        let mut task = match task {
                            Some(task) => task,
                            None => return,
                        };
                        if task.as_mut().poll(&mut cx).is_pending() {
                            queue.lock().unwrap().push_back(task);
                            thread::yield_now();
                        }
                    }
                })
                .unwrap()
        })
        .collect();
    for worker in workers {
        worker.join().unwrap();
    }
    ferrow::info!("done");
}
