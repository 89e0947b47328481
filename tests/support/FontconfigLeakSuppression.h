#pragma once

// Include in exactly one file of a test binary that loads fontconfig's configuration. fontconfig
// keeps parts of its parsed configuration where the leak checker of a sanitized build cannot see
// them, and frees them only in FcFini, which a process that still draws text never calls; without
// this the checker reports them as leaks at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
