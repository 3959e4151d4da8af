//! Safe access to `libkorvane_utils.so`, the bounded on-device store of
//! diagnostic text logs.
//!
//! Records are appended to per-module files below the log root
//! "/data/plog"; while it writes, the library keeps the store within its
//! size limits. Texts go in as `&str` or `&[u8]` and are stored as the
//! bytes they are; results come back as [`Result`]s whose [`Error`] says
//! why a call gave nothing. No value of the library is borrowed past a
//! call: [`parse_xml`] returns an owned copy.
//!
//! Every function may be called from any thread; the crate keeps no state.
//!
//! ```no_run
//! korvane_utils::write_data("power", "power_battery", "battery at 87%", true)?;
//! # Ok::<(), korvane_utils::Error>(())
//! ```
#![deny(missing_docs)]

mod error;
mod ffi;
#[cfg(all(test, feature = "header-check"))]
mod header_check;

pub use error::Error;

use std::ffi::{CStr, CString};
use std::os::raw::{c_char, c_int};
use std::os::unix::ffi::OsStrExt;
use std::path::Path;
use std::ptr;

/// How [`write_file`] picks its record file.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum WriteMode {
    /// Append to today's latest file of the prefix while the text fits the
    /// file-size limit; otherwise start a new file.
    Append,
    /// Start (or, within the same second, empty) the file named by the
    /// current second.
    Truncate,
}

/// What a path names, as [`is_dir`] tells it.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum PathKind {
    /// A directory (or a symbolic link to one).
    Directory,
    /// A regular file (or a symbolic link to one).
    RegularFile,
    /// Anything else: a missing or unreadable path, an empty one, one with
    /// a zero byte, a device, a pipe or a socket.
    Other,
}

/// Appends (or, in [`WriteMode::Truncate`], rewrites) one record in the
/// module directory "/data/plog/`module`".
///
/// A record is: with `with_header`, the header block of CR LF, the local
/// date and time (YYYY-MM-DD HH:MM:SS), CR LF, the product version (or
/// "unknown"), CR LF; then the text, cut to the file-size limit; then CR
/// LF. The whole record is written at once, so records of concurrent
/// writers never interleave.
///
/// - `module`: not empty, not "." or "..", no "/".
/// - `file_name`: a file-name prefix without "/", or `None`. Files are
///   named `<file_name>_YYYY-MM-DD_HHMMSS.txt` (or `YYYY-MM-DD_HHMMSS.txt`).
/// - `content`: the record text, not empty; any bytes but zero.
///
/// Returns the number of text bytes written (up to the file-size limit;
/// the header block and the closing CR LF are not counted; after a failed
/// write, the bytes stored before it). [`Error::Refused`] when the library
/// refuses the record, [`Error::InteriorNul`] when a text holds a zero byte.
pub fn write_file(
    module: &str,
    file_name: Option<&str>,
    content: impl AsRef<[u8]>,
    mode: WriteMode,
    with_header: bool,
) -> Result<usize, Error> {
    let module = c_text(module, "module")?;
    let file_name = file_name.map(|name| c_text(name, "file_name")).transpose()?;
    let content = c_text(content.as_ref(), "content")?;
    let file_name_ptr = file_name.as_ref().map_or(ptr::null(), |name| name.as_ptr());
    let append = c_int::from(mode == WriteMode::Append);
    // SAFETY: every pointer is null or a zero-terminated text that lives
    // until the call returns; the library keeps none of them.
    let written = unsafe {
        ffi::write_file(module.as_ptr(), file_name_ptr, content.as_ptr(), append, flag(with_header))
    };
    byte_count(written)
}

/// Appends one record like [`write_file`] in [`WriteMode::Append`], after
/// checking that `file_name` belongs to `module`: it must contain `module`
/// followed by "_" (for module "power": "power_battery" and "my_power_x"
/// belong, "powerbattery" does not).
///
/// Returns the result of [`write_file`]; [`Error::Refused`] also when
/// `module` is longer than 126 bytes or `file_name` does not belong to it.
pub fn write_data(
    module: &str,
    file_name: &str,
    content: impl AsRef<[u8]>,
    with_header: bool,
) -> Result<usize, Error> {
    let module = c_text(module, "module")?;
    let file_name = c_text(file_name, "file_name")?;
    let content = c_text(content.as_ref(), "content")?;
    // SAFETY: as in write_file.
    let written = unsafe {
        ffi::write_data(module.as_ptr(), file_name.as_ptr(), content.as_ptr(), flag(with_header))
    };
    byte_count(written)
}

/// Runs the commands one after another through the shell and stores, for
/// each, the record "cmd: <command>" followed by every line of its output
/// as a record of its own (append mode; lines longer than 1023 bytes become
/// several records; empty lines are dropped). Blocks the calling thread
/// while the commands run.
///
/// A command containing "logcat" runs "logcat -v time -b system -b main -b
/// events -t 500"; one containing "top" (and not "logcat") runs "top -m 10
/// -t -n 3"; any other runs as given, and is skipped (with a message on the
/// platform log) when it is 128 bytes or longer. `with_header` applies to
/// the first command record only.
///
/// Returns `Ok` whatever the commands and the writes did (also for no
/// commands); [`Error::Refused`] when `module` is longer than 126 bytes or
/// `file_name` does not belong to it (see [`write_data`]);
/// [`Error::InteriorNul`] when a text holds a zero byte (no command runs).
pub fn write_cmd<S: AsRef<str>>(
    module: &str,
    file_name: &str,
    cmds: &[S],
    with_header: bool,
) -> Result<(), Error> {
    let module = c_text(module, "module")?;
    let file_name = c_text(file_name, "file_name")?;
    let texts = cmds
        .iter()
        .map(|cmd| c_text(cmd.as_ref(), "cmds"))
        .collect::<Result<Vec<_>, _>>()?;
    let pointers: Vec<*const c_char> = texts.iter().map(|text| text.as_ptr()).collect();
    // More commands than a C int counts cannot be handed over.
    let count = c_int::try_from(pointers.len()).map_err(|_| Error::Refused)?;
    // SAFETY: `pointers` holds `count` zero-terminated texts owned by
    // `texts`, which outlives the call; the library keeps none of them.
    let result = unsafe {
        ffi::write_cmd(module.as_ptr(), file_name.as_ptr(), pointers.as_ptr(), count, flag(with_header))
    };
    if result == 0 {
        Ok(())
    } else {
        Err(Error::Refused)
    }
}

/// Looks up the value of `key` in the event-ID settings file at `path`:
/// the text of the last element that carries `key` as the value of one of
/// its attributes (for a shared-preferences file, `<string
/// name="key">text</string>`), at most 256 bytes. The system-wide file
/// "/data/hmxcore/event_id_info.xml" is read instead of `path` whenever it
/// is readable.
///
/// Returns an owned copy of the value, empty when no element carries the
/// key; [`Error::MissingValue`] when the file cannot be opened as a regular
/// file, is not well formed, or `key` is 256 bytes or longer;
/// [`Error::NotUtf8`] when the value is not UTF-8.
pub fn parse_xml(path: impl AsRef<Path>, key: &str) -> Result<String, Error> {
    String::from_utf8(parse_xml_bytes(path, key)?).map_err(Error::NotUtf8)
}

/// Like [`parse_xml`], with the value as the bytes the file holds.
pub fn parse_xml_bytes(path: impl AsRef<Path>, key: &str) -> Result<Vec<u8>, Error> {
    let path = c_text(path.as_ref().as_os_str().as_bytes(), "path")?;
    let key = c_text(key, "key")?;
    // SAFETY: both pointers are zero-terminated texts that live until the
    // call returns. The result is null or a zero-terminated text that stays
    // unchanged until this thread's next lookup; it is copied here, before
    // any other call can be made.
    unsafe {
        let value = ffi::parse_xml(path.as_ptr(), key.as_ptr());
        if value.is_null() {
            return Err(Error::MissingValue);
        }
        Ok(CStr::from_ptr(value).to_bytes().to_vec())
    }
}

/// Tells whether collection is switched on for `key` in the settings
/// app's file "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml"
/// (or the system-wide file, see [`parse_xml`]).
///
/// Returns `true` when the value read as a decimal integer (leading white
/// space, an optional sign, digits) is non-zero, `false` when it is zero,
/// which includes a missing key and a text without leading digits;
/// [`Error::MissingValue`] when [`parse_xml`] would give it.
pub fn needed_collection(key: &str) -> Result<bool, Error> {
    let key = c_text(key, "key")?;
    // SAFETY: a zero-terminated text that lives until the call returns.
    match unsafe { ffi::needed_collection(key.as_ptr()) } {
        -1 => Err(Error::MissingValue),
        switch => Ok(switch != 0),
    }
}

/// Tells what `path` names, following symbolic links.
pub fn is_dir(path: impl AsRef<Path>) -> PathKind {
    let path = match c_text(path.as_ref().as_os_str().as_bytes(), "path") {
        Ok(path) => path,
        Err(_) => return PathKind::Other,  // a zero byte: no file has such a name
    };
    // SAFETY: a zero-terminated text that lives until the call returns.
    match unsafe { ffi::is_dir(path.as_ptr()) } {
        1 => PathKind::Directory,
        0 => PathKind::RegularFile,
        _ => PathKind::Other,
    }
}

/// A text as the library takes it: zero-terminated, with no zero inside.
fn c_text(text: impl AsRef<[u8]>, argument: &'static str) -> Result<CString, Error> {
    CString::new(text.as_ref()).map_err(|_| Error::InteriorNul { argument })
}

fn flag(value: bool) -> c_int {
    c_int::from(value)
}

/// A write's result: a byte count, or -1 for a refused write.
fn byte_count(result: c_int) -> Result<usize, Error> {
    usize::try_from(result).map_err(|_| Error::Refused)
}
