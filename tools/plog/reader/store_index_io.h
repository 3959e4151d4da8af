// Where a store's index (store_index.h) is kept and how it is read and
// replaced. It lives in the reading user's cache, never in the store:
//
//   $XDG_CACHE_HOME/plog/index/      (else $HOME/.cache/plog/index/), 0700
//     <hash of the root's path>.idx  one file per store, 0600
//
// The two directories below the cache are made 0700 and opened without
// following a link, and used only when they belong to this user and no one
// else may write them; the index file is replaced through a new file of a
// name no other run picks, renamed over it, so a reader sees the old index
// or the new one, whole. Where none of this can be done (no home, a
// read-only cache, someone else's directory) plog reads without an index.
#pragma once

#include <string>

#include "platform/unique_fd.h"
#include "reader/store_index.h"

namespace plog {

// The index directory, made where missing; invalid when there is none to
// be had.
korvane::unique_fd open_index_dir();

// The path from / of the directory open at `root_fd`; empty when unknown.
std::string directory_path(int root_fd);

// The index of the store at `root` (a path from /); false (and `out`
// empty) when there is none or it is not whole.
bool load_store_index(int dir_fd, const std::string& root, store_index* out);

// The index directory, the path of the store open at `root_fd` and its
// index, as a reader of the index starts; false (the directory left
// closed) when there is no directory or the store's path is unknown.
bool open_store_index(int root_fd, korvane::unique_fd* dir, std::string* root, store_index* index);

// Whether the file open at `fd` still ends its indexed records with the
// bytes indexed (the last BOUNDARY_BYTES of the last one).
bool index_holds_file(int fd, const index_entry& entry);

// Replaces the store's index with `index`; false when it cannot be written.
bool save_store_index(int dir_fd, const store_index& index);

}  // namespace plog
