#pragma once

// The ELF patching adapter: runs patchelf on a fresh TPelfContext per call and
// turns every failure into a result. Results: 0 success, -1 failure, 1 for a
// call without arguments; pelfGetRpath returns the run path's length.

#include <string>

struct TPelfContext;

// patchelf's command line on one context. argv[0] is a program name. Errors
// leave as exceptions derived from std::exception carrying patchelf's message.
int pelfMainWrapped(TPelfContext* context, int argc, char** argv);

// A file path as it can be handed to patchelf: relative paths are made
// absolute, so a file name can never be read as an option.
std::string pelfAbsolutePath(const std::string& path);

extern "C" {

// pelfMainWrapped on a fresh context; a failure prints "patchelf: MESSAGE"
// on standard error and returns -1.
int pelfMain(int argc, char** argv);

// Copies up to size - 1 bytes of the file's run path into buffer (no
// terminating zero: pass a zeroed buffer) and returns the run path's full
// length, 0 when the file has none. -1 for a null buffer or size below 1
// (silently) and for a file that cannot be read (with a line on standard error).
int pelfGetRpath(const char* path, char* buffer, int size);
}
