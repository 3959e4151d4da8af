//! A temporary root for the test variant of the library
//! (libkorvane_utils_testing.so), which puts it in front of every fixed
//! path ("/data/plog", the settings files): the crate's tests and the
//! examples of its documentation run against it and never touch the
//! device paths. Nothing is left in the temporary directory: a
//! [`TestRoot`] is removed when it is dropped, the process's root
//! ([`process_root`]) when the process exits.
use std::ffi::CString;
use std::fs;
use std::os::raw::{c_char, c_int};
use std::os::unix::ffi::OsStrExt;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

extern "C" {
    // Only in the test variant of the library.
    fn korvane_set_root_prefix_for_testing(prefix: *const c_char) -> c_int;
    fn atexit(callback: extern "C" fn()) -> c_int;
}

/// A directory put in front of every fixed path of the library, with the
/// data partition ("data") made in it. One root is in force at a time, for
/// the whole process.
#[derive(Debug)]
pub struct TestRoot {
    dir: PathBuf,
}

impl TestRoot {
    /// Makes a new root in the system's temporary directory and puts it in
    /// force.
    ///
    /// # Panics
    ///
    /// When the directory cannot be made or the library refuses it.
    #[must_use]
    pub fn new() -> TestRoot {
        static NEXT: AtomicUsize = AtomicUsize::new(0);
        let name = format!("kv-rs-{}-{}", std::process::id(), NEXT.fetch_add(1, Ordering::Relaxed));
        let dir = std::env::temp_dir().join(name);
        fs::create_dir_all(dir.join("data")).expect("make the test root");
        let prefix = CString::new(dir.as_os_str().as_bytes()).expect("a root without zero bytes");
        // SAFETY: a zero-terminated text that lives until the call returns.
        let result = unsafe { korvane_set_root_prefix_for_testing(prefix.as_ptr()) };
        assert_eq!(result, 0, "set the root prefix {}", dir.display());
        TestRoot { dir }
    }

    /// The root's directory.
    #[must_use]
    pub fn dir(&self) -> &Path {
        &self.dir
    }

    /// The root's copy of a device path such as "/data/plog".
    #[must_use]
    pub fn path(&self, device_path: &str) -> PathBuf {
        self.dir.join(device_path.trim_start_matches('/'))
    }
}

impl Default for TestRoot {
    fn default() -> Self {
        TestRoot::new()
    }
}

impl Drop for TestRoot {
    fn drop(&mut self) {
        let _ = fs::remove_dir_all(&self.dir);
    }
}

static PROCESS_ROOT: Mutex<Option<PathBuf>> = Mutex::new(None);

/// The directory of this whole process's root, made at the first call and
/// removed when the process exits (a test harness ends by returning from
/// main, which runs the exit handlers).
pub fn process_root() -> PathBuf {
    let mut slot = PROCESS_ROOT.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    if slot.is_none() {
        // Kept, not dropped: removed at exit instead.
        let root = std::mem::ManuallyDrop::new(TestRoot::new());
        // SAFETY: registers a function that takes and gives nothing.
        let registered = unsafe { atexit(remove_process_root) };
        assert_eq!(registered, 0, "register the root's removal at exit");
        *slot = Some(root.dir.clone());
    }
    slot.clone().expect("the root is made")
}

extern "C" fn remove_process_root() {
    let slot = PROCESS_ROOT.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    if let Some(dir) = slot.as_ref() {
        let _ = fs::remove_dir_all(dir);
    }
}
