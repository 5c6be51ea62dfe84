// The ODBC interface as the driver manager declares it: mingw-w64's headers
// on Windows (which need the Windows types first), unixODBC's on POSIX. Its
// functions are never linked: store/odbc/session.cpp finds them in the driver
// manager that os_load_odbc() loads, so a run without a store pays nothing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
