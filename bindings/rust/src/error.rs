use std::fmt;
use std::string::FromUtf8Error;

/// Why a call of the library gave no result.
///
/// # Examples
///
/// ```
/// use korvane_utils::{write_data, Error};
///
/// let error = write_data("power", "power\0battery", "x", false).unwrap_err();
/// assert_eq!(error, Error::InteriorNul { argument: "file_name" });
/// assert_eq!(error.to_string(), "the file_name argument holds a zero byte, which the library cannot take");
/// ```
#[derive(Debug, Clone, PartialEq, Eq)]
#[non_exhaustive]
pub enum Error {
    /// An argument holds a zero byte. The library takes zero-terminated
    /// texts, so it would see a shorter text; the call is not made.
    InteriorNul {
        /// The name of the argument, as in the function's signature.
        argument: &'static str,
    },
    /// A command of [`write_cmd`](crate::write_cmd) holds a zero byte: cut
    /// there, it would run another command. No command is run.
    InteriorNulCommand {
        /// The command's index in the slice given.
        index: usize,
    },
    /// The library refused the write (its result -1): an invalid argument,
    /// a file name that does not belong to its module, 100 MB or less free
    /// on "/data", directories that cannot be prepared, a record-file path
    /// longer than 255 bytes, or a record file that cannot be opened as a
    /// regular file. The library logs the reason on the platform log.
    Refused,
    /// The settings file gave no value: it cannot be opened as a regular
    /// file, its XML is not well formed, or the key is 256 bytes or longer.
    MissingValue,
    /// The value is not valid UTF-8 (the library stores and returns bytes;
    /// a value cut at 256 bytes may end inside a character). The error
    /// keeps the bytes: see [`FromUtf8Error::into_bytes`], or use
    /// [`parse_xml_bytes`](crate::parse_xml_bytes).
    NotUtf8(FromUtf8Error),
}

impl fmt::Display for Error {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            Error::InteriorNul { argument } => {
                write!(f, "the {argument} argument holds a zero byte, which the library cannot take")
            }
            Error::InteriorNulCommand { index } => {
                write!(f, "cmds[{index}] holds a zero byte, which the library cannot take; no command was run")
            }
            Error::Refused => f.write_str("the library refused the write (see the platform log)"),
            Error::MissingValue => f.write_str(
                "the settings file gave no value (unreadable, not well formed, or the key is too long)",
            ),
            Error::NotUtf8(e) => write!(f, "the settings value is not valid UTF-8: {e}"),
        }
    }
}

impl std::error::Error for Error {
    fn source(&self) -> Option<&(dyn std::error::Error + 'static)> {
        match self {
            Error::NotUtf8(e) => Some(e),
            _ => None,
        }
    }
}
