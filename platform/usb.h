// Platform layer of the USB receivers: dynamic libraries opened by name, and
// the FTDI USB channel of the SDR-14 and SDR-IQ as the five calls of the
// FTDI driver interface, built on libftdi1.
#pragma once

#include <cstdint>

namespace ombrix {

// ---------------------------------------------------------------- dynamic libraries (platform/dynlib.cpp)
// Opens a shared library by name or path (the loader's search rules for a
// bare name); null when it cannot be loaded. plat_lib_symbol looks a
// function up by name (null when missing); plat_lib_close releases it.
void *plat_lib_open(const char *name);
void *plat_lib_symbol(void *library, const char *name);
void plat_lib_close(void *library);
// The name under which a library is opened: the environment variable
// `variable` when it is set and not empty, else `fallback`. The user
// configures a receiver library that lives elsewhere this way.
const char *plat_library_name(const char *variable, const char *fallback);
// The Perseus receiver library: OMBRIX_PERSEUS_LIBRARY, else this name.
inline constexpr const char *PLAT_PERSEUS_LIBRARY = "libperseususb.so";

// ---------------------------------------------------------------- FTDI channel (platform/ftdi.cpp)
// The FTDI driver calls of the receivers, on libftdi1 (opened by name:
// OMBRIX_FTDI_LIBRARY, else "libftdi1.so.2"). Opening by description looks
// for an FTDI chip (vendor 0x0403, products 0x6001 and 0x6010) whose
// product string is the description; libftdi1 detaches the kernel's
// ftdi_sio driver from it. Every call returns a status, 0 on success.
inline constexpr const char *PLAT_FTDI_LIBRARY = "libftdi1.so.2";
enum : int {
  PLAT_FT_OK = 0, PLAT_FT_INVALID_HANDLE = 1, PLAT_FT_DEVICE_NOT_FOUND = 2,
  PLAT_FT_DEVICE_NOT_OPENED = 3, PLAT_FT_IO_ERROR = 4, PLAT_FT_INVALID_PARAMETER = 6,
  PLAT_FT_NO_LIBRARY = 18
};
inline constexpr int PLAT_FT_OPEN_BY_DESCRIPTION = 2;
struct plat_ft_device;
// Loads libftdi1 and looks up its functions; false when it cannot (the
// library is then not held). plat_ft_unload releases it; a device still
// open must be closed first.
bool plat_ft_load();
void plat_ft_unload();
// Opens the device whose description is `arg` (flags PLAT_FT_OPEN_BY_DESCRIPTION).
int plat_ft_open_ex(const char *arg, int flags, plat_ft_device **handle);
// Reads until `count` bytes arrived or the read time-out passed since the
// call: `*done` bytes then; a failure of the channel is PLAT_FT_IO_ERROR.
int plat_ft_read(plat_ft_device *h, void *buffer, uint32_t count, uint32_t *done);
// Writes `count` bytes; `*done` the bytes the channel took.
int plat_ft_write(plat_ft_device *h, const void *buffer, uint32_t count, uint32_t *done);
int plat_ft_set_timeouts(plat_ft_device *h, uint32_t read_ms, uint32_t write_ms);
int plat_ft_close(plat_ft_device *h);

}  // namespace ombrix
