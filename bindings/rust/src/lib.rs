//! Safe access to `libkorvane_utils.so`, the bounded on-device store of
//! diagnostic text logs.
//!
//! Records are appended to per-module files below the log root
//! "/data/plog"; while it writes, the library keeps the store within its
//! size limits. Names (module, file name, key) go in as anything that is
//! `AsRef<[u8]>` (`&str`, `String`, byte strings: a name need not be
//! UTF-8), paths as `AsRef<Path>`, record texts as bytes; all are stored
//! as the bytes they are. Results come back as [`Result`]s whose [`Error`]
//! says why a call gave nothing. No value of the library is borrowed past
//! a call: [`parse_xml`] returns an owned copy.
//!
//! What the C library does around a call holds here too:
//!
//! - Every function may be called from any thread; the crate keeps no
//!   state. None is async-signal-safe (they allocate, open files and
//!   format local time): never call one from a signal handler.
//! - Stack: the writes need 32 KiB of the calling thread's stack,
//!   [`parse_xml`], [`needed_collection`] and [`is_dir`] 16 KiB; mind it for
//!   a thread made with a small stack size.
//! - [`write_cmd`] forks the calling process for each command it runs.
//! - The settings lookup may print messages on the process's standard
//!   output (not on the platform log): an over-long key, and the XML
//!   reader's error for a settings file that is not well formed.
//! - A record text is cut to the file-size limit at that byte, which may
//!   fall inside a UTF-8 sequence. A text that holds CR LF is stored as it
//!   is; since a record ends with CR LF, a reader of the store (such as
//!   plog) sees it as two records.
//!
//! ```
//! # let _root = korvane_test_root::TestRoot::new();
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
/// "unknown"), CR LF; then the text, cut to the file-size limit at that
/// byte; then CR LF. The whole record is written at once, so records of
/// concurrent writers never interleave.
///
/// - `module`: not empty, not "." or "..", no "/"; any bytes but zero.
/// - `file_name`: a file-name prefix without "/", or `None`. Files are
///   named `<file_name>_YYYY-MM-DD_HHMMSS.txt` (or `YYYY-MM-DD_HHMMSS.txt`).
///   A prefix that is not UTF-8 goes through [`write_data`].
/// - `content`: the record text, not empty; any bytes but zero.
///
/// Returns the number of text bytes written (up to the file-size limit;
/// the header block and the closing CR LF are not counted; after a failed
/// write, the bytes stored before it).
///
/// # Errors
///
/// [`Error::Refused`] when the library refuses the record: an invalid
/// argument, 100 MB or less free on "/data", directories that cannot be
/// prepared, a record-file path that does not fit 256 bytes, or a record
/// file that cannot be opened as a regular file. [`Error::InteriorNul`]
/// when a text holds a zero byte (the call is not made).
///
/// # Examples
///
/// ```
/// use korvane_utils::{write_file, WriteMode};
/// # let _root = korvane_test_root::TestRoot::new();
///
/// let written = write_file("power", Some("power_battery"), "battery at 87%", WriteMode::Append, true)?;
/// assert_eq!(written, 14);
/// // Module names are bytes to the library, and need not be UTF-8.
/// write_file(b"raw\xff", None, b"\x01\x02", WriteMode::Truncate, false)?;
/// # Ok::<(), korvane_utils::Error>(())
/// ```
pub fn write_file(
    module: impl AsRef<[u8]>,
    file_name: Option<&str>,
    content: impl AsRef<[u8]>,
    mode: WriteMode,
    with_header: bool,
) -> Result<usize, Error> {
    let module = c_text(module, "module")?;
    let file_name = file_name.map(|name| c_text(name, "file_name")).transpose()?;
    let content = c_text(content, "content")?;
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
/// Returns the result of [`write_file`].
///
/// # Errors
///
/// Those of [`write_file`]; [`Error::Refused`] also when `module` is
/// longer than 126 bytes or `file_name` does not belong to it.
///
/// # Examples
///
/// ```
/// use korvane_utils::{write_data, Error};
/// # let _root = korvane_test_root::TestRoot::new();
///
/// assert_eq!(write_data("power", "power_battery", "charger disconnected", false)?, 20);
/// assert_eq!(write_data("power", "battery", "x", false), Err(Error::Refused));
/// # Ok::<(), Error>(())
/// ```
pub fn write_data(
    module: impl AsRef<[u8]>,
    file_name: impl AsRef<[u8]>,
    content: impl AsRef<[u8]>,
    with_header: bool,
) -> Result<usize, Error> {
    let module = c_text(module, "module")?;
    let file_name = c_text(file_name, "file_name")?;
    let content = c_text(content, "content")?;
    // SAFETY: as in write_file.
    let written = unsafe {
        ffi::write_data(module.as_ptr(), file_name.as_ptr(), content.as_ptr(), flag(with_header))
    };
    byte_count(written)
}

/// Runs the commands one after another through the shell and stores, for
/// each, the record `"cmd: <command>"` followed by every line of its output
/// as a record of its own (append mode; lines longer than 1023 bytes become
/// several records; empty lines are dropped). Blocks the calling thread
/// while the commands run.
///
/// Forks the calling process: for each command run, the library forks (the
/// child execs `/system/bin/sh -c <command>` at once) and waits for that
/// child, and no other. The shell inherits no descriptor of the library.
///
/// A command containing "logcat" runs "logcat -v time -b system -b main -b
/// events -t 500"; one containing "top" (and not "logcat") runs "top -m 10
/// -t -n 3"; any other runs as given, and is skipped (with a message on the
/// platform log) when it is 128 bytes or longer. `with_header` applies to
/// the first command record only.
///
/// Returns `Ok` whatever the commands and the writes did (also for no
/// commands).
///
/// # Errors
///
/// [`Error::Refused`] when `module` is longer than 126 bytes or
/// `file_name` does not belong to it (see [`write_data`]);
/// [`Error::InteriorNul`] when `module` or `file_name` holds a zero byte,
/// [`Error::InteriorNulCommand`] when a command does (it names the
/// command by its index): no command runs, since cut at the zero a command
/// would run another one.
///
/// # Examples
///
/// ```
/// use korvane_utils::{write_cmd, Error};
/// # let _root = korvane_test_root::TestRoot::new();
///
/// write_cmd("net", "net_diag", &["uname -s", "echo done"], true)?;
/// assert_eq!(
///     write_cmd("net", "net_diag", &["echo a", "echo b\0; reboot"], false),
///     Err(Error::InteriorNulCommand { index: 1 })
/// );
/// # Ok::<(), Error>(())
/// ```
pub fn write_cmd<S: AsRef<[u8]>>(
    module: impl AsRef<[u8]>,
    file_name: impl AsRef<[u8]>,
    cmds: &[S],
    with_header: bool,
) -> Result<(), Error> {
    let module = c_text(module, "module")?;
    let file_name = c_text(file_name, "file_name")?;
    let texts = cmds
        .iter()
        .enumerate()
        .map(|(index, cmd)| CString::new(cmd.as_ref()).map_err(|_| Error::InteriorNulCommand { index }))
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

/// Looks up the value of `key` in the event-ID settings file at `path`.
///
/// A setting is an element that carries `key` as the value of one of its
/// attributes (for a shared-preferences file, `<string
/// name="key">text</string>`). Its value is the first piece of character
/// data after that element's start tag, at most 256 bytes, and the last
/// such element in the document wins. That piece is the element's text up
/// to its first line break or entity reference (`1&amp;2` gives "1"); for
/// an element with no text of its own (an empty element) it is the next
/// character data after it, wherever that is (in a file of one entry per
/// line, the line break). The system-wide file
/// "/data/hmxcore/event_id_info.xml" is read instead of `path` whenever it
/// is readable.
///
/// Returns an owned copy of the value, empty when no element carries the
/// key.
///
/// # Errors
///
/// [`Error::MissingValue`] when the file cannot be opened as a regular
/// file, is not well formed (the XML reader's error is printed on standard
/// output), or `key` is 256 bytes or longer (printed on standard output
/// too); [`Error::NotUtf8`] when the value is not UTF-8;
/// [`Error::InteriorNul`] when `path` or `key` holds a zero byte.
///
/// # Examples
///
/// ```
/// use korvane_utils::parse_xml;
/// # let root = korvane_test_root::TestRoot::new();
/// # let path = root.path("/settings.xml");
///
/// std::fs::write(&path, r#"<map><string name="file_size">5</string><int name="dir_size" value="9" /></map>"#)?;
/// assert_eq!(parse_xml(&path, "file_size")?, "5");
/// assert_eq!(parse_xml(&path, "missing")?, "");
/// // An empty element has no text of its own: nothing follows it here.
/// assert_eq!(parse_xml(&path, "dir_size")?, "");
/// # Ok::<(), Box<dyn std::error::Error>>(())
/// ```
pub fn parse_xml(path: impl AsRef<Path>, key: impl AsRef<[u8]>) -> Result<String, Error> {
    String::from_utf8(parse_xml_bytes(path, key)?).map_err(Error::NotUtf8)
}

/// Like [`parse_xml`], with the value as the bytes the file holds.
///
/// # Errors
///
/// Those of [`parse_xml`], but for [`Error::NotUtf8`].
///
/// # Examples
///
/// ```
/// use korvane_utils::parse_xml_bytes;
/// # let root = korvane_test_root::TestRoot::new();
/// # let path = root.path("/settings.xml");
///
/// std::fs::write(&path, "<map><string name='k'>12\n34</string></map>")?;
/// // A line break ends the value.
/// assert_eq!(parse_xml_bytes(&path, b"k")?, b"12");
/// # Ok::<(), Box<dyn std::error::Error>>(())
/// ```
pub fn parse_xml_bytes(path: impl AsRef<Path>, key: impl AsRef<[u8]>) -> Result<Vec<u8>, Error> {
    let path = c_text(path.as_ref().as_os_str().as_bytes(), "path")?;
    let key = c_text(key, "key")?;
    // SAFETY: both pointers are zero-terminated texts that live until the
    // call returns.
    let value = unsafe { ffi::parse_xml(path.as_ptr(), key.as_ptr()) };
    if value.is_null() {
        return Err(Error::MissingValue);
    }
    // SAFETY: a non-null result is a zero-terminated text that stays
    // unchanged until this thread's next lookup; it is copied here, before
    // any other call can be made.
    let value = unsafe { CStr::from_ptr(value) };
    Ok(value.to_bytes().to_vec())
}

/// Tells whether collection is switched on for `key` in the settings
/// app's file "/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml"
/// (or the system-wide file, see [`parse_xml`]).
///
/// Returns `true` when the value read as a decimal integer (leading white
/// space, an optional sign, digits) is non-zero, `false` when it is zero,
/// which includes a missing key and a text without leading digits.
///
/// # Errors
///
/// [`Error::MissingValue`] when [`parse_xml`] would give it;
/// [`Error::InteriorNul`] when `key` holds a zero byte.
///
/// # Examples
///
/// ```
/// use korvane_utils::{needed_collection, Error};
/// # let root = korvane_test_root::TestRoot::new();
/// # let path = root.path("/data/data/com.hmx.zuli.logsystem/shared_prefs/event_id_info.xml");
/// # std::fs::create_dir_all(path.parent().unwrap()).unwrap();
/// # std::fs::write(&path, "<map><string name='10001'>1</string></map>").unwrap();
///
/// if needed_collection("10001")? {
///     // collect event 10001
/// }
/// assert!(!needed_collection("10002")?);  // a missing key reads as 0
/// # Ok::<(), Error>(())
/// ```
#[must_use = "the answer says whether to collect"]
pub fn needed_collection(key: impl AsRef<[u8]>) -> Result<bool, Error> {
    let key = c_text(key, "key")?;
    // SAFETY: a zero-terminated text that lives until the call returns.
    match unsafe { ffi::needed_collection(key.as_ptr()) } {
        -1 => Err(Error::MissingValue),
        switch => Ok(switch != 0),
    }
}

/// Tells what `path` names, following symbolic links.
///
/// # Examples
///
/// ```
/// use korvane_utils::{is_dir, PathKind};
///
/// assert_eq!(is_dir("/"), PathKind::Directory);
/// assert_eq!(is_dir("/no/such/path"), PathKind::Other);
/// ```
#[must_use]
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
