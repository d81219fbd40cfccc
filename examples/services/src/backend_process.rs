//! The backend as a second process of this program: started with its own
//! output files, waited for until it listens, and stopped.

use std::env;
use std::ffi::{OsStr, OsString};
use std::net::{Ipv4Addr, SocketAddr, TcpListener, TcpStream};
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::thread;
use std::time::{Duration, Instant};

use crate::FRONT_SERVICE;

/// How long the backend may take to start listening.
const READY_WAIT: Duration = Duration::from_secs(5);

/// A running backend; dropped, it is killed if it still runs.
pub struct BackendProcess {
    child: Option<Child>,
    addr: SocketAddr,
}

impl BackendProcess {
    /// Starts `<this program> backend --port N` on a free port and waits
    /// until it accepts connections.
    pub fn start() -> Result<BackendProcess, String> {
        let exe = env::current_exe().map_err(|e| format!("cannot find this program: {}", e))?;
        let addr = SocketAddr::from((Ipv4Addr::LOCALHOST, free_port()?));
        let mut command = Command::new(exe);
        command
            .args(["backend", "--port", &addr.port().to_string()])
            .envs(backend_output_files())
            .stdin(Stdio::null());
        // Two services, not one program twice: the backend takes its own
        // default name beside the front's, and `NAME-backend` beside a
        // NAME the environment gave the front.
        match env::var("OTEL_SERVICE_NAME") {
            Ok(name) if name != FRONT_SERVICE => {
                command.env("OTEL_SERVICE_NAME", format!("{}-backend", name));
            }
            _ => {
                command.env_remove("OTEL_SERVICE_NAME");
            }
        }
        let child = command
            .spawn()
            .map_err(|e| format!("cannot start the backend: {}", e))?;
        let mut backend = BackendProcess {
            child: Some(child),
            addr,
        };
        backend.wait_until_listening()?;
        Ok(backend)
    }

    pub fn addr(&self) -> SocketAddr {
        self.addr
    }

    /// Waits, at most `within`, for the backend to exit (once asked to),
    /// and kills it when it has not.
    pub fn wait_for_exit(mut self, within: Duration) -> Result<(), String> {
        let mut child = match self.child.take() {
            Some(child) => child,
            None => return Ok(()),
        };
        let deadline = Instant::now() + within;
        loop {
            match child.try_wait() {
                Ok(Some(status)) if status.success() => return Ok(()),
                Ok(Some(status)) => return Err(format!("the backend ended with {}", status)),
                Ok(None) if Instant::now() < deadline => thread::sleep(Duration::from_millis(10)),
                Ok(None) => {
                    kill(&mut child);
                    return Err(format!(
                        "the backend did not exit within {:?}: killed",
                        within
                    ));
                }
                Err(e) => {
                    kill(&mut child);
                    return Err(format!("cannot wait for the backend: {}", e));
                }
            }
        }
    }

    fn wait_until_listening(&mut self) -> Result<(), String> {
        let deadline = Instant::now() + READY_WAIT;
        loop {
            if let Some(child) = self.child.as_mut() {
                if let Ok(Some(status)) = child.try_wait() {
                    self.child = None;
                    return Err(format!("the backend ended before it listened: {}", status));
                }
            }
            // The probe sends nothing; the backend takes that as no request.
            if TcpStream::connect_timeout(&self.addr, Duration::from_millis(100)).is_ok() {
                return Ok(());
            }
            if Instant::now() >= deadline {
                return Err(format!(
                    "the backend did not listen on {} within {:?}",
                    self.addr, READY_WAIT
                ));
            }
            thread::sleep(Duration::from_millis(10));
        }
    }
}

impl Drop for BackendProcess {
    fn drop(&mut self) {
        if let Some(child) = self.child.as_mut() {
            kill(child);
        }
    }
}

fn kill(child: &mut Child) {
    let _ = child.kill();
    let _ = child.wait();
}

/// A port that was free a moment ago: the system's pick for a listener
/// that is closed at once, for the backend to take.
fn free_port() -> Result<u16, String> {
    TcpListener::bind((Ipv4Addr::LOCALHOST, 0))
        .and_then(|listener| listener.local_addr())
        .map(|addr| addr.port())
        .map_err(|e| format!("cannot find a free port: {}", e))
}

/// ferrow's outputs that write one document, and the file each writes
/// when none is named.
const DOCUMENT_OUTPUTS: [(&str, &str, &str); 2] = [
    ("chrome", "FERROW_OUTPUT_CHROME", "trace.json"),
    ("svg", "FERROW_OUTPUT_SVG", "trace.svg"),
];

/// The variables that keep the backend out of the front's files: every
/// file a `FERROW_OUTPUT` or `FERROW_OUTPUT_<FORMAT>` variable names gets
/// `.backend` before its extension (`front.jsonl` becomes
/// `front.backend.jsonl`), and so does the default file of a document
/// output that has none named. Standard error stays shared: both
/// processes write whole lines to it.
fn backend_output_files() -> Vec<(OsString, PathBuf)> {
    let named = |value: Option<OsString>| value.filter(|v| !v.is_empty());
    let mut files: Vec<(OsString, PathBuf)> = env::vars_os()
        .filter(|(name, value)| is_output_variable(name) && !value.is_empty())
        .map(|(name, value)| (name, backend_file(Path::new(&value))))
        .collect();
    if named(env::var_os("FERROW_OUTPUT")).is_none() {
        let formats = env::var("FERROW_FORMAT").unwrap_or_default();
        for &(format, variable, default) in &DOCUMENT_OUTPUTS {
            let chosen = formats
                .split(',')
                .any(|name| name.trim().eq_ignore_ascii_case(format));
            if chosen && named(env::var_os(variable)).is_none() {
                files.push((variable.into(), backend_file(Path::new(default))));
            }
        }
    }
    files
}

fn is_output_variable(name: &OsStr) -> bool {
    name.to_str().map_or(false, |n| {
        n == "FERROW_OUTPUT" || n.starts_with("FERROW_OUTPUT_")
    })
}

/// `dir/front.jsonl` → `dir/front.backend.jsonl`.
fn backend_file(path: &Path) -> PathBuf {
    let mut name = path.file_stem().unwrap_or_default().to_os_string();
    name.push(".backend");
    if let Some(extension) = path.extension() {
        name.push(".");
        name.push(extension);
    }
    path.with_file_name(name)
}

#[cfg(test)]
mod tests {
    use super::backend_file;
    use std::path::{Path, PathBuf};

    #[test]
    fn the_backend_file_sits_next_to_the_front_file() {
        for (front, backend) in [
            ("front.jsonl", "front.backend.jsonl"),
            ("/tmp/a.d/trace", "/tmp/a.d/trace.backend"),
            ("out/trace.tar.json", "out/trace.tar.backend.json"),
        ] {
            assert_eq!(backend_file(Path::new(front)), PathBuf::from(backend));
        }
    }
}
