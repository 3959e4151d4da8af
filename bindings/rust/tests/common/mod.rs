//! What the tests share: a root of their own for the library's fixed paths,
//! and small file helpers.
#![allow(dead_code)] // each test program uses its own part of this module

use std::ffi::CString;
use std::fs;
use std::os::raw::{c_char, c_int};
use std::os::unix::ffi::OsStrExt;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;

extern "C" {
    // Only in the test variant of the library, which the tests link.
    fn korvane_set_root_prefix_for_testing(prefix: *const c_char) -> c_int;
}

/// The root of this test program: a directory put in front of every fixed
/// path of the library ("/data/plog", the settings files). One per
/// process, set before the first test uses the library; the tests keep
/// apart by module and file names.
pub fn root() -> PathBuf {
    static ROOT: Mutex<Option<PathBuf>> = Mutex::new(None);
    let mut root = ROOT.lock().unwrap_or_else(|poisoned| poisoned.into_inner());
    if root.is_none() {
        // cargo's directory for test files, where the roots of earlier test
        // programs are removed (cargo runs one at a time); else, in the
        // platform build, the system's temporary directory.
        let base = match option_env!("CARGO_TARGET_TMPDIR") {
            Some(cargo_tmp) => {
                remove_earlier_roots(Path::new(cargo_tmp));
                PathBuf::from(cargo_tmp)
            }
            None => std::env::temp_dir(),
        };
        let dir = base.join(format!("kv-rs-{}", std::process::id()));
        fs::create_dir_all(dir.join("data")).expect("make the test root");
        let prefix = CString::new(dir.as_os_str().as_bytes()).expect("a root without zero bytes");
        // SAFETY: a zero-terminated text that lives until the call returns;
        // made under the lock, before any test of this program writes.
        assert_eq!(unsafe { korvane_set_root_prefix_for_testing(prefix.as_ptr()) }, 0);
        *root = Some(dir);
    }
    root.clone().expect("root set")
}

fn remove_earlier_roots(base: &Path) {
    for entry in fs::read_dir(base).into_iter().flatten().flatten() {
        if entry.file_name().to_string_lossy().starts_with("kv-rs-") {
            let _ = fs::remove_dir_all(entry.path());
        }
    }
}

/// The root's copy of a device path such as "/data/plog".
pub fn device_path(path: &str) -> PathBuf {
    root().join(path.trim_start_matches('/'))
}

pub fn module_dir(module: &str) -> PathBuf {
    device_path("/data/plog").join(module)
}

pub fn app_settings() -> PathBuf {
    device_path("/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml")
}

pub fn system_settings() -> PathBuf {
    device_path("/data/hmxcore/event_id_info.xml")
}

/// A module name no other test of this program uses.
/// Sets the root first, so call it before the library.
pub fn fresh_module(stem: &str) -> String {
    root();
    static NEXT: AtomicUsize = AtomicUsize::new(0);
    format!("{stem}{}", NEXT.fetch_add(1, Ordering::Relaxed))
}

/// The names of the module's record files, sorted.
pub fn record_files(module: &str) -> Vec<String> {
    let mut names: Vec<String> = match fs::read_dir(module_dir(module)) {
        Ok(entries) => entries
            .map(|e| e.expect("directory entry").file_name().to_string_lossy().into_owned())
            .collect(),
        Err(_) => Vec::new(),
    };
    names.sort();
    names
}

/// The bytes of the module's one record file.
pub fn only_record_file(module: &str) -> Vec<u8> {
    let files = record_files(module);
    assert_eq!(files.len(), 1, "record files of {module}: {files:?}");
    fs::read(module_dir(module).join(&files[0])).expect("read the record file")
}

pub fn write(path: &Path, bytes: impl AsRef<[u8]>) {
    fs::create_dir_all(path.parent().expect("a parent")).expect("make the parent");
    fs::write(path, bytes).expect("write the file");
}

/// A shared-preferences settings document with the given string entries.
pub fn shared_prefs(entries: &[(&str, &str)]) -> String {
    let mut xml = String::from("<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n");
    for (name, text) in entries {
        xml.push_str(&format!("    <string name=\"{name}\">{text}</string>\n"));
    }
    xml.push_str("</map>\n");
    xml
}

/// `text` followed by the record terminator, as a record without header.
pub fn record(text: &[u8]) -> Vec<u8> {
    let mut bytes = text.to_vec();
    bytes.extend_from_slice(b"\r\n");
    bytes
}
