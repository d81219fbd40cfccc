//! A tiny shop, instrumented with `#[instrument]`: two checkout workers
//! serve six orders at once, and a waiting checkout may be picked up again
//! by the other worker. The trace goes where `ferrow::init()` sends it:
//!
//! - `cargo run -p demo`: a tree on standard error;
//! - `FERROW_LEVEL=debug cargo run -p demo`: more of it;
//! - `FERROW_FORMAT=svg cargo run -p demo`: a timeline in `trace.svg`;
//! - `FERROW_FORMAT=chrome cargo run -p demo`: `trace.json` for Perfetto;
//! - `FERROW_FORMAT=json cargo run -p demo`: JSON lines on standard error.

use std::collections::HashMap;
use std::fmt;
use std::future::Future;
use std::pin::Pin;
use std::sync::Mutex;
use std::thread;
use std::time::Duration;

use ferrow_instrument::instrument;

#[derive(Debug, Clone, PartialEq)]
enum ShopError {
    UnknownItem(String),
    OutOfStock {
        item: &'static str,
        wanted: u32,
        left: u32,
    },
}

impl fmt::Display for ShopError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            ShopError::UnknownItem(name) => write!(f, "no such item: {}", name),
            ShopError::OutOfStock { item, wanted, left } => {
                write!(f, "only {} {} left, {} wanted", left, item, wanted)
            }
        }
    }
}

impl std::error::Error for ShopError {}

#[derive(Debug)]
struct Inventory {
    stock: HashMap<&'static str, u32>,
    prices: HashMap<&'static str, u32>,
}

impl Inventory {
    fn new() -> Inventory {
        let items = [("tea", 12, 450), ("cup", 3, 900), ("pot", 1, 2400)];
        Inventory {
            stock: items.iter().map(|&(name, n, _)| (name, n)).collect(),
            prices: items.iter().map(|&(name, _, p)| (name, p)).collect(),
        }
    }

    /// How many of `item` are left.
    #[instrument(skip(self), ret)]
    fn available(&self, item: &str) -> u32 {
        // The stock lives in a slow store.
        thread::sleep(Duration::from_micros(300));
        self.stock.get(item).copied().unwrap_or(0)
    }

    /// The price of `qty` of `item`, in cents.
    #[instrument(level = "debug", skip(self), ret)]
    fn price(&self, item: &str, qty: u32) -> u32 {
        thread::sleep(Duration::from_micros(100));
        self.prices.get(item).copied().unwrap_or(0) * qty
    }
}

/// Takes the ordered items out of stock, all or nothing.
#[instrument(skip(inventory, user, order), fields(user.id = %user, lines = order.len()), err)]
fn reserve(
    inventory: &mut Inventory,
    user: u64,
    order: &[(&str, u32)],
) -> Result<Vec<(&'static str, u32)>, ShopError> {
    let mut taken = Vec::new();
    for &(name, wanted) in order {
        let item = match inventory.stock.keys().find(|k| **k == name) {
            Some(item) => *item,
            None => return Err(ShopError::UnknownItem(name.to_string())),
        };
        let left = inventory.available(item);
        if left < wanted {
            return Err(ShopError::OutOfStock { item, wanted, left });
        }
        taken.push((item, wanted));
    }
    for &(item, n) in &taken {
        *inventory.stock.get_mut(item).expect("checked above") -= n;
    }
    ferrow::debug!(items = taken.len(), "reserved");
    Ok(taken)
}

/// Sends notifications; the trait returns boxed futures so that it can be
/// used as a trait object.
trait Notifier {
    fn notify(&self, user: u64, text: String) -> Pin<Box<dyn Future<Output = bool> + Send + '_>>;
}

struct Mailer {
    sent: Mutex<Vec<(u64, String)>>,
}

impl Notifier for Mailer {
    #[instrument(skip(self, text))]
    fn notify(&self, user: u64, text: String) -> Pin<Box<dyn Future<Output = bool> + Send + '_>> {
        Box::pin(async move {
            Sleep::new(Duration::from_millis(2)).await;
            ferrow::info!(bytes = text.len(), "mail queued");
            self.sent.lock().unwrap().push((user, text));
            true
        })
    }
}

struct Shop {
    inventory: Mutex<Inventory>,
    notifier: Box<dyn Notifier + Send + Sync>,
}

/// Reserves an order, prices it and tells the customer.
#[instrument(
    name = "checkout",
    target = "shop",
    skip(shop, order),
    fields(total = ferrow::field::Empty),
    err
)]
async fn checkout(shop: &Shop, user: u64, order: Vec<(&str, u32)>) -> Result<u32, ShopError> {
    let total = {
        let mut inventory = shop.inventory.lock().unwrap();
        let taken = reserve(&mut inventory, user, &order)?;
        taken
            .iter()
            .map(|&(item, n)| inventory.price(item, n))
            .sum::<u32>()
    };
    ferrow::Span::current().record("total", total);
    Sleep::new(Duration::from_millis(1)).await;
    let text = format!("Thanks! You paid {}.{:02}", total / 100, total % 100);
    if !shop.notifier.notify(user, text).await {
        ferrow::warn!(user, "could not notify");
    }
    Ok(total)
}

/// A future that is ready once `duration` has passed, woken by a helper
/// thread: enough to show a future being polled more than once.
struct Sleep {
    duration: Duration,
    started: bool,
    done: std::sync::Arc<std::sync::atomic::AtomicBool>,
}

impl Sleep {
    fn new(duration: Duration) -> Sleep {
        Sleep {
            duration,
            started: false,
            done: Default::default(),
        }
    }
}

impl Future for Sleep {
    type Output = ();

    fn poll(mut self: Pin<&mut Self>, cx: &mut std::task::Context<'_>) -> std::task::Poll<()> {
        use std::sync::atomic::Ordering;
        if self.done.load(Ordering::Acquire) {
            return std::task::Poll::Ready(());
        }
        if !self.started {
            self.started = true;
            let (done, waker, duration) = (self.done.clone(), cx.waker().clone(), self.duration);
            thread::spawn(move || {
                thread::sleep(duration);
                done.store(true, Ordering::Release);
                waker.wake();
            });
        }
        std::task::Poll::Pending
    }
}

/// A small executor with two named worker threads: a woken task goes back
/// on the queue and whichever worker is free polls it next, as in a real
/// multi-threaded runtime, so one checkout may run on both workers.
mod executor {
    use std::collections::VecDeque;
    use std::future::Future;
    use std::pin::Pin;
    use std::sync::{Arc, Condvar, Mutex};
    use std::task::{Context, Wake, Waker};
    use std::thread;

    type Task<'a> = Mutex<Option<Pin<Box<dyn Future<Output = ()> + Send + 'a>>>>;

    /// The tasks ready to be polled, by index, and how many are unfinished.
    #[derive(Default)]
    struct Queue {
        state: Mutex<(VecDeque<usize>, usize)>,
        ready: Condvar,
    }

    struct TaskWaker {
        index: usize,
        queue: Arc<Queue>,
    }

    impl Wake for TaskWaker {
        fn wake(self: Arc<Self>) {
            self.queue.state.lock().unwrap().0.push_back(self.index);
            self.queue.ready.notify_one();
        }
    }

    /// Runs every future to completion on `workers` threads.
    pub fn run<'a>(workers: usize, futures: Vec<Pin<Box<dyn Future<Output = ()> + Send + 'a>>>) {
        let queue = Arc::new(Queue::default());
        *queue.state.lock().unwrap() = ((0..futures.len()).collect(), futures.len());
        let tasks: Vec<Task<'a>> = futures.into_iter().map(|f| Mutex::new(Some(f))).collect();
        thread::scope(|scope| {
            for n in 1..=workers {
                let (queue, tasks) = (queue.clone(), &tasks);
                thread::Builder::new()
                    .name(format!("worker-{}", n))
                    .spawn_scoped(scope, move || work(&queue, tasks))
                    .expect("spawn a worker");
            }
        });
    }

    fn work(queue: &Arc<Queue>, tasks: &[Task<'_>]) {
        loop {
            let index = {
                let mut state = queue.state.lock().unwrap();
                loop {
                    if state.1 == 0 {
                        return;
                    }
                    if let Some(index) = state.0.pop_front() {
                        break index;
                    }
                    state = queue.ready.wait(state).unwrap();
                }
            };
            let waker = Waker::from(Arc::new(TaskWaker {
                index,
                queue: queue.clone(),
            }));
            let mut slot = tasks[index].lock().unwrap();
            let done = match slot.as_mut() {
                Some(future) => future
                    .as_mut()
                    .poll(&mut Context::from_waker(&waker))
                    .is_ready(),
                None => false,
            };
            if done {
                *slot = None;
                queue.state.lock().unwrap().1 -= 1;
                queue.ready.notify_all();
            }
        }
    }
}

fn main() {
    let _guard = ferrow::init();

    let shop = Shop {
        inventory: Mutex::new(Inventory::new()),
        notifier: Box::new(Mailer {
            sent: Mutex::new(Vec::new()),
        }),
    };

    let orders: Vec<(u64, Vec<(&str, u32)>)> = vec![
        (42, vec![("tea", 2), ("cup", 1)]),
        (7, vec![("pot", 2)]),
        (9, vec![("spoon", 1)]),
        (13, vec![("tea", 3)]),
        (21, vec![("cup", 2), ("tea", 1)]),
        (5, vec![("pot", 1)]),
    ];
    let shop = &shop;
    let checkouts: Vec<Pin<Box<dyn Future<Output = ()> + Send + '_>>> = orders
        .into_iter()
        .map(|(user, order)| {
            Box::pin(async move {
                match checkout(shop, user, order).await {
                    Ok(total) => println!("user {}: paid {} cents", user, total),
                    Err(e) => println!("user {}: {}", user, e),
                }
            }) as Pin<Box<dyn Future<Output = ()> + Send + '_>>
        })
        .collect();
    executor::run(2, checkouts);
}
