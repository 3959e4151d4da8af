//! The six functions of include/korvane_utils.h, as the C library exports
//! them. Kept private: the crate's safe functions are the only callers.
//! With the header-check feature, `cargo test` compares these declarations
//! with bindgen's reading of the header.
use std::os::raw::{c_char, c_int};

extern "C" {
    pub fn write_file(
        module: *const c_char,
        file_name: *const c_char,
        content: *const c_char,
        append: c_int,
        with_header: c_int,
    ) -> c_int;
    pub fn write_data(
        module: *const c_char,
        file_name: *const c_char,
        content: *const c_char,
        with_header: c_int,
    ) -> c_int;
    pub fn write_cmd(
        module: *const c_char,
        file_name: *const c_char,
        cmds: *const *const c_char,
        cmd_count: c_int,
        with_header: c_int,
    ) -> c_int;
    pub fn parse_xml(path: *const c_char, key: *const c_char) -> *const c_char;
    pub fn needed_collection(key: *const c_char) -> c_int;
    pub fn is_dir(path: *const c_char) -> c_int;
}
