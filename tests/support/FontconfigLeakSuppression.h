#pragma once

// Include in exactly one file of a test binary that loads fontconfig's configuration. fontconfig
// keeps parts of its parsed configuration where the leak checker of a sanitized build cannot see
// them, and frees them only in FcFini, which a process that still draws text never calls; without
// this the checker reports them as leaks at exit. Qt's X11 platform loads libdbus, which keeps its
// own allocations until exit in the same way.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
