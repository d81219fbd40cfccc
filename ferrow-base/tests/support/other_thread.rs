//! A thread that holds a collector of its own until dropped: while one
//! does, every thread takes the per-thread path of the dispatch, and the
//! most verbose level anything may want is at least that collector's.
#![allow(dead_code)]

use std::sync::{mpsc, Arc};
use std::thread::{self, JoinHandle};

use ferrow::collect;
use ferrow::Collector;

pub struct OtherThread {
    stop: Option<mpsc::Sender<()>>,
    thread: Option<JoinHandle<()>>,
}

impl OtherThread {
    /// Starts the thread and returns once `collector` is installed there.
    pub fn holding<C: Collector>(collector: Arc<C>) -> OtherThread {
        let (installed, wait_installed) = mpsc::channel();
        let (stop, wait_stop) = mpsc::channel::<()>();
        let thread = thread::spawn(move || {
            let _guard = collect::set_scoped(collector);
            installed.send(()).unwrap();
            // Until the sender is dropped.
            let _ = wait_stop.recv();
        });
        wait_installed
            .recv()
            .expect("the other thread installs its collector");
        OtherThread {
            stop: Some(stop),
            thread: Some(thread),
        }
    }
}

impl Drop for OtherThread {
    fn drop(&mut self) {
        drop(self.stop.take());
        if let Some(thread) = self.thread.take() {
            let joined = thread.join();
            if !thread::panicking() {
                joined.expect("the other thread ends without a panic");
            }
        }
    }
}
