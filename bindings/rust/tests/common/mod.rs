//! What the tests share: a root of their own for the library's fixed paths,
//! and small file helpers.
#![allow(dead_code)] // each test program uses its own part of this module

use std::fmt::Write as _;
use std::fs;
use std::path::{Path, PathBuf};
use std::sync::atomic::{AtomicUsize, Ordering};

/// The root of this test program, removed when it exits: a directory put
/// in front of every fixed path of the library ("/data/plog", the settings
/// files). One per process, set before the first test uses the library;
/// the tests keep apart by module and file names.
pub fn root() -> PathBuf {
    korvane_test_root::process_root()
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
        writeln!(xml, "    <string name=\"{name}\">{text}</string>").expect("a String takes any text");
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
