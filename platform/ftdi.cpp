// The FTDI driver calls of the SDR-14 and SDR-IQ (open by description, read
// until the count or the time-out, write, time-outs, close) on libftdi1,
// which is opened by name at run time. Only the few libftdi1 functions used
// here are declared; its context stays opaque.
#include <time.h>

#include <mutex>
#include <new>

#include "platform/usb.h"

namespace ombrix {

struct plat_ft_device {
  void *context = nullptr;  // the library's ftdi_context
  uint32_t read_ms = 500, write_ms = 500;
};

namespace {

struct ftdi_functions {
  void *(*ftdi_new)();
  void (*ftdi_free)(void *);
  int (*ftdi_usb_open_desc)(void *, int, int, const char *, const char *);
  int (*ftdi_usb_close)(void *);
  int (*ftdi_read_data)(void *, unsigned char *, int);
  int (*ftdi_write_data)(void *, const unsigned char *, int);
  int (*ftdi_set_latency_timer)(void *, unsigned char);  // optional
};

// The library and its functions: loaded and released by the thread that
// owns the receiver (the set-up screen or thread 4), read by the same.
std::mutex ft_lock;
void *ft_library = nullptr;
ftdi_functions ft{};

constexpr int FTDI_VENDOR = 0x0403;
constexpr int FTDI_PRODUCTS[2] = {0x6001, 0x6010};

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1.0e6;
}

void nap_us(long us) {
  timespec ts{0, us * 1000};
  nanosleep(&ts, nullptr);
}

template <class F>
bool find(F &slot, const char *name) {
  slot = reinterpret_cast<F>(plat_lib_symbol(ft_library, name));
  return slot != nullptr;
}

}  // namespace

bool plat_ft_load() {
  std::lock_guard<std::mutex> g(ft_lock);
  if (ft_library != nullptr) return true;
  ft_library = plat_lib_open(plat_library_name("OMBRIX_FTDI_LIBRARY", PLAT_FTDI_LIBRARY));
  if (ft_library == nullptr) return false;
  bool all = find(ft.ftdi_new, "ftdi_new") && find(ft.ftdi_free, "ftdi_free") &&
             find(ft.ftdi_usb_open_desc, "ftdi_usb_open_desc") &&
             find(ft.ftdi_usb_close, "ftdi_usb_close") && find(ft.ftdi_read_data, "ftdi_read_data") &&
             find(ft.ftdi_write_data, "ftdi_write_data");
  find(ft.ftdi_set_latency_timer, "ftdi_set_latency_timer");
  if (!all) {
    plat_lib_close(ft_library);
    ft_library = nullptr;
    ft = {};
  }
  return all;
}

void plat_ft_unload() {
  std::lock_guard<std::mutex> g(ft_lock);
  plat_lib_close(ft_library);
  ft_library = nullptr;
  ft = {};
}

int plat_ft_open_ex(const char *arg, int flags, plat_ft_device **handle) {
  if (handle == nullptr) return PLAT_FT_INVALID_PARAMETER;
  *handle = nullptr;
  if (arg == nullptr || flags != PLAT_FT_OPEN_BY_DESCRIPTION) return PLAT_FT_INVALID_PARAMETER;
  if (ft_library == nullptr) return PLAT_FT_NO_LIBRARY;
  void *c = ft.ftdi_new();
  if (c == nullptr) return PLAT_FT_DEVICE_NOT_OPENED;
  for (int product : FTDI_PRODUCTS) {
    if (ft.ftdi_usb_open_desc(c, FTDI_VENDOR, product, arg, nullptr) != 0) continue;
    // Short USB packets: a reply of a few bytes comes at once.
    if (ft.ftdi_set_latency_timer != nullptr) ft.ftdi_set_latency_timer(c, 2);
    auto *d = new (std::nothrow) plat_ft_device;
    if (d == nullptr) {
      ft.ftdi_usb_close(c);
      break;
    }
    d->context = c;
    *handle = d;
    return PLAT_FT_OK;
  }
  ft.ftdi_free(c);
  return PLAT_FT_DEVICE_NOT_FOUND;
}

int plat_ft_read(plat_ft_device *h, void *buffer, uint32_t count, uint32_t *done) {
  if (done != nullptr) *done = 0;
  if (h == nullptr || ft_library == nullptr) return PLAT_FT_INVALID_HANDLE;
  auto *p = static_cast<unsigned char *>(buffer);
  uint32_t got = 0;
  const double end = monotonic_ms() + h->read_ms;
  // libftdi1 hands over what the chip has; the driver interface reads on
  // until the count or the time-out.
  while (got < count) {
    const uint32_t want = count - got > 65536 ? 65536 : count - got;
    const int n = ft.ftdi_read_data(h->context, p + got, static_cast<int>(want));
    if (n < 0) {
      if (done != nullptr) *done = got;
      return PLAT_FT_IO_ERROR;
    }
    got += static_cast<uint32_t>(n);
    if (got >= count) break;
    if (monotonic_ms() >= end) break;
    if (n == 0) nap_us(500);
  }
  if (done != nullptr) *done = got;
  return PLAT_FT_OK;
}

int plat_ft_write(plat_ft_device *h, const void *buffer, uint32_t count, uint32_t *done) {
  if (done != nullptr) *done = 0;
  if (h == nullptr || ft_library == nullptr) return PLAT_FT_INVALID_HANDLE;
  const auto *p = static_cast<const unsigned char *>(buffer);
  uint32_t sent = 0;
  const double end = monotonic_ms() + h->write_ms;
  while (sent < count) {
    const int n = ft.ftdi_write_data(h->context, p + sent, static_cast<int>(count - sent));
    if (n < 0) {
      if (done != nullptr) *done = sent;
      return PLAT_FT_IO_ERROR;
    }
    sent += static_cast<uint32_t>(n);
    if (sent >= count || monotonic_ms() >= end) break;
    if (n == 0) nap_us(500);
  }
  if (done != nullptr) *done = sent;
  return PLAT_FT_OK;
}

int plat_ft_set_timeouts(plat_ft_device *h, uint32_t read_ms, uint32_t write_ms) {
  if (h == nullptr) return PLAT_FT_INVALID_HANDLE;
  h->read_ms = read_ms;
  h->write_ms = write_ms;
  return PLAT_FT_OK;
}

int plat_ft_close(plat_ft_device *h) {
  if (h == nullptr) return PLAT_FT_INVALID_HANDLE;
  if (ft_library != nullptr) {
    ft.ftdi_usb_close(h->context);
    ft.ftdi_free(h->context);
  }
  delete h;
  return PLAT_FT_OK;
}

}  // namespace ombrix
