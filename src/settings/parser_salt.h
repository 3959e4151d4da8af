// The salt of expat's hash tables, drawn once per process.
//
// Given none, expat draws one for every parser it makes: on glibc through
// arc4random_buf, a getrandom system call per lookup (so per record) that
// blocks at early boot until the kernel's pool is ready. Every parser of
// the library gets the process's own instead, drawn without ever
// blocking: a document still cannot be made to collide in the tables
// without knowing it.
#pragma once

namespace korvane {

// Never 0 (which expat takes for "none given").
unsigned long parser_hash_salt();

}  // namespace korvane
