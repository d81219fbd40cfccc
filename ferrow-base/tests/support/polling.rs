//! Polling futures by hand, with no executor: a future that yields once,
//! and a waker that does nothing.

use std::future::Future;
use std::pin::Pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake};

/// Returns `Pending` once, waking itself: a point where the future may
/// move to another thread.
pub struct Yield(pub bool);

impl Future for Yield {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

/// A waker for polling by hand: the test polls again itself.
pub struct NoWake;

impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}
