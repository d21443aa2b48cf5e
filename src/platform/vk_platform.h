// The seam between the portable library and the operating system. Everything
// outside src/platform/ reaches the system only through these functions; the
// POSIX and Windows implementations live in posix/ and win32/.
#ifndef VK_PLATFORM_H
#define VK_PLATFORM_H

#include <cstddef>
#include <cstdint>

// ---- time and process -------------------------------------------------------

// Broken-down local time, with the calendar year (e.g. 2026) and month 1..12.
struct LocalTimeParts {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Current calendar time in seconds since 1970-01-01 UTC.
int64_t PlatformTimeNow();

// Converts calendar seconds to local time (time zone and daylight saving
// applied). Returns 0, or -1 when the time cannot be converted.
[[nodiscard]] int PlatformLocalTime(int64_t seconds, LocalTimeParts *out);

// Identifier of the calling process.
uint32_t PlatformProcessId();

// ---- randomness -------------------------------------------------------------

// Fills out[0..length) from the operating system's random source.
// Returns 0, or -1 when the source failed (out is then unspecified).
[[nodiscard]] int PlatformRandomBytes(uint8_t *out, size_t length);

// ---- output -----------------------------------------------------------------

// Writes the bytes to a low-level output descriptor (1 is the standard
// output), unbuffered, retrying short writes. Failures are ignored.
void PlatformWriteDescriptor(int descriptor, const char *data, size_t length);

// ---- files and folders -------------------------------------------------------
// Paths are narrow texts in the host's code page with "/" separators.

enum PathAccess {
  kPathAccessible = 0,  // exists, readable and writable
  kPathMissing = 1,     // does not exist
  kPathDenied = 2,      // exists, but read or write access is denied
  kPathError = 3,       // any other failure of the test
};
PathAccess PlatformPathAccess(const char *path);

// Creates one folder level, readable and writable by the owner only where the
// system has such permissions. Returns 0, or -1 (an existing folder is -1 too).
int PlatformMakeDirectory(const char *path);

// Writes a whole file so that a failure never leaves a partial file behind:
// the bytes go to a temporary file in the same folder, which then replaces
// `path`. The file is readable and writable by the owner only where the system
// has such permissions. Returns 0, or -1 (the old file, if any, is kept).
[[nodiscard]] int PlatformWriteFileReplacing(const char *path, const uint8_t *data, size_t length);

// The root folder of the certificate store ("C:/Program Files/NPKI" on
// Windows, $HOME/NPKI elsewhere) into out[0..capacity). Returns 0, or -1 when
// it cannot be determined or does not fit.
[[nodiscard]] int PlatformStoreRoot(char *out, size_t capacity);

// ---- network -------------------------------------------------------------------

// A connected stream socket; a value of 0 or less stands for no connection.
using PlatformSocket = intptr_t;

// Starts the socket library (Windows Sockets 2.2). Every successful start is
// balanced by one PlatformNetRelease. Returns 0, or -1 (nothing to release)
// when it cannot start or the version obtained is not 2.2.
[[nodiscard]] int PlatformNetStart();
void PlatformNetRelease();

// Resolves `address` (a dotted IPv4 address is used as it is, otherwise the
// first IPv4 address of the host name), creates a TCP socket and connects.
// Returns the socket (never 0, which callers take for "none"), or -1. The
// socket library must be started.
PlatformSocket PlatformConnect(const char *address, uint16_t port);

// Sends at most `length` bytes once; returns the count sent, or -1. A peer that
// has gone away gives -1, never a signal.
int PlatformSend(PlatformSocket socket, const uint8_t *data, int length);

// Waits until the socket is readable: 1 readable, 0 when `milliseconds` passed
// first, -1 on failure.
int PlatformWaitReadable(PlatformSocket socket, int milliseconds);

// Receives at most `length` bytes once; returns the count (0: the peer closed
// the connection), or -1.
int PlatformReceive(PlatformSocket socket, uint8_t *buffer, int length);

// Shuts the connection down both ways and closes the socket.
void PlatformCloseSocket(PlatformSocket socket);

// ---- user interface ---------------------------------------------------------

// The dialogs' user interface (vk_ui.h): real dialogs from the module's
// resources on Windows, the user's terminal elsewhere.
struct UiBackend;
const UiBackend &PlatformUiBackend();

#endif  // VK_PLATFORM_H
